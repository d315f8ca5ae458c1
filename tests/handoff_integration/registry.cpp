/*
 * Expands the case list twice, first to declare each case's descriptor, then to fill the table
 * with their addresses.
 */
#include "registry.hpp"

namespace handoff_integration {

#define HANDOFF_DECLARE(name) extern const runner::CaseDescriptor name##_case;
HANDOFF_CASES(HANDOFF_DECLARE)
#undef HANDOFF_DECLARE

#define HANDOFF_ENTRY(name) &name##_case,
const runner::CaseDescriptor* const CASE_REGISTRY[CASE_COUNT] = {HANDOFF_CASES(HANDOFF_ENTRY)};
#undef HANDOFF_ENTRY

}  // namespace handoff_integration
