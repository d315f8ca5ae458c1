#pragma once
// The variants of each rule of the tool's contract: every input that a rule
// leaves open (the manifest's shape, what lies at the install path, the
// arguments, the home's path, how the tool is started, the id and the pulse
// interval, the listener's registration) varied one at a time, each judged by
// the rule's own outcome.

#include <vector>

#include "variants.hpp"

namespace handoff_integration {

// A hand-over pending and none of the control variables: the installed copy
// runs with the original arguments and the marker names it.
std::vector<Variant> trampoline_variants();

// `list` where no hand-over is pending (no install path, nothing executable
// of the tool's name there, or the running tool itself): exit 0, no marker,
// the no-listeners hint.
std::vector<Variant> pass_through_variants();

// The guard with a hand-over pending: no trampoline and the installed copy
// never runs, whatever the command; `--help` ends 0 with the banner.
std::vector<Variant> guard_variants();

// A poll of an id registered by a live process: exit 1 and "DUPLICATE:".
std::vector<Variant> duplicate_variants();

// The same poll as a handoff child: not 1, no "DUPLICATE:", the inbox files stay.
std::vector<Variant> child_bypass_variants();

// A handoff child under the guard with a hand-over pending: 42 within 20 s,
// "HANDOFF_BUBBLE:{id}" naming exactly the id, no relay.
std::vector<Variant> child_defer_variants();

// A wrapped poll under the guard with a hand-over pending: 2,
// "HANDOFF_DEFER:{id}" naming exactly the id, no relay.
std::vector<Variant> wrapped_defer_variants();

// A wrapped poll without a manifest: 0, "PULSE_TRIGGER" on standard output,
// no "HANDOFF_DEFER:". Each variant waits one pulse interval.
std::vector<Variant> wrapped_pulse_variants();

// Each rule with the case that judges it, in the order of the cases' names.
inline constexpr ContractRule kDuplicateRule{"contract_duplicate_when_registration_is_live",
                                             "a poll of a listener registered by a live process", duplicate_variants};
inline constexpr ContractRule kGuardRule{"contract_guard_stops_every_hand_over", "the guard with a hand-over pending",
                                         guard_variants};
inline constexpr ContractRule kChildDeferRule{"contract_handoff_child_defers_with_42",
                                              "a handoff child under the guard with a hand-over pending",
                                              child_defer_variants};
inline constexpr ContractRule kChildBypassRule{"contract_handoff_child_skips_the_duplicate_guard",
                                               "a handoff child polling a live listener", child_bypass_variants};
inline constexpr ContractRule kPassThroughRule{"contract_list_passes_through_without_a_hand_over",
                                               "list with no hand-over pending", pass_through_variants};
inline constexpr ContractRule kTrampolineRule{"contract_trampoline_runs_installed_copy",
                                              "a hand-over pending, none of the control variables",
                                              trampoline_variants};
inline constexpr ContractRule kWrappedDeferRule{"contract_wrapped_run_defers_with_2",
                                                "a wrapped poll under the guard with a hand-over pending",
                                                wrapped_defer_variants};
inline constexpr ContractRule kWrappedPulseRule{"contract_wrapped_poll_without_manifest_pulses",
                                                "a wrapped poll without a manifest", wrapped_pulse_variants};

inline std::vector<ContractRule> contract_rules() {
  return {kDuplicateRule,   kGuardRule,      kChildDeferRule,   kChildBypassRule,
          kPassThroughRule, kTrampolineRule, kWrappedDeferRule, kWrappedPulseRule};
}

}  // namespace handoff_integration
