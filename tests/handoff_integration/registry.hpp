#pragma once
// The suite's registry: every case, in ascending order of names.

#include <cstddef>

#include "runner/case.hpp"

namespace handoff_integration {

inline constexpr std::size_t CASE_COUNT = 25;
extern const runner::CaseDescriptor* const CASE_REGISTRY[CASE_COUNT];

}  // namespace handoff_integration
