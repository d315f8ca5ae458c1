/*
 * Keeps one macro list from which the order check, the case count and the table of descriptors are
 * expanded, so that they cannot drift apart. Each name must have a descriptor of that name with
 * the suffix _case, defined elsewhere in this namespace with external linkage, or the suite does
 * not link. main passes the table and its count to the runner.
 */
#pragma once
// The suite's registry: every case, in ascending order of names.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string_view>

#include "runner/case.hpp"

// Each case's name, once, in ascending byte order. A new case is its body in
// cases.cpp and one line here; the compiler refuses a list out of order.
#define HANDOFF_CASES(X)                                 \
  X(chain_root_still_uses_stdio_relay)                   \
  X(contract_duplicate_when_registration_is_live)        \
  X(contract_guard_stops_every_hand_over)                \
  X(contract_handoff_child_defers_with_42)               \
  X(contract_handoff_child_skips_the_duplicate_guard)    \
  X(contract_list_passes_through_without_a_hand_over)    \
  X(contract_trampoline_runs_installed_copy)             \
  X(contract_wrapped_poll_without_manifest_pulses)       \
  X(contract_wrapped_run_defers_with_2)                  \
  X(extract_from_missing_plugin)                         \
  X(extract_from_valid_manifest)                         \
  X(handoff_child_defers_via_sentinel_exit_code)         \
  X(handoff_child_does_not_wipe_inbox)                   \
  X(handoff_child_env_bypasses_duplicate_guard)          \
  X(handoff_none_when_installpath_has_no_binary)         \
  X(handoff_none_when_installpath_points_to_same_binary) \
  X(handoff_none_when_manifest_malformed_passes_through) \
  X(handoff_none_when_manifest_missing_passes_through)   \
  X(handoff_none_when_zarn_mokett_missing)               \
  X(is_same_file_literal_path_equality)                  \
  X(is_same_file_nonexistent_pair_returns_false)         \
  X(trampoline_forwards_to_new_binary)                   \
  X(trampoline_guard_breaks_infinite_loop)               \
  X(under_wrapper_env_causes_exit_2_and_defer_tag)       \
  X(under_wrapper_env_without_handoff_polls_normally)

namespace handoff_integration {

namespace registry_detail {
#define HANDOFF_NAME(name) std::string_view(#name),
inline constexpr std::string_view kNames[] = {HANDOFF_CASES(HANDOFF_NAME)};
#undef HANDOFF_NAME
// Looks for a neighbouring pair whose first name is not less than its second, so a swapped pair
// and a repeated name both stop the build. contract_wrapped_poll... stands before
// contract_wrapped_run... because p sorts before r.
static_assert(std::ranges::adjacent_find(kNames, std::ranges::greater_equal()) == std::ranges::end(kNames),
              "the names in HANDOFF_CASES must stand in ascending byte order, each once");
}  // namespace registry_detail

// Taken from the names, so a new line in the list also makes the table longer.
inline constexpr std::size_t CASE_COUNT = std::size(registry_detail::kNames);
extern const runner::CaseDescriptor* const CASE_REGISTRY[CASE_COUNT];

}  // namespace handoff_integration
