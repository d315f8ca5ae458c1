#pragma once
// Judging one contract variant: each judge builds the variant's world, runs
// the tool there as its rule says and checks the rule's outcome. A failed
// check ends only its variant.

#include <vector>

#include "contract_world.hpp"
#include "variants.hpp"

namespace handoff_integration::contract {

using Judge = void (*)(const Setup&, Originals&);

// A hand-over pending and none of the control variables: the installed copy
// runs with the original arguments, the marker names it, nothing fails.
void judge_trampoline(const Setup& setup, Originals& originals);

// `list` with no hand-over pending: 0, no marker, the no-listeners hint, no copy run.
void judge_pass_through(const Setup& setup, Originals& originals);

// The guard set: no trampoline, no copy run; `--help` ends 0 with the banner,
// a poll of a live listener 1 with "DUPLICATE:".
void judge_guarded(const Setup& setup, Originals& originals);

// A poll of a listener registered by a live process: 1 and "DUPLICATE:".
void judge_duplicate(const Setup& setup, Originals& originals);

// The same poll as a handoff child: not 1, no "DUPLICATE:", the inbox files stay.
void judge_child_bypass(const Setup& setup, Originals& originals);

// A handoff child under the guard with a hand-over pending: 42 within 20 s,
// every "HANDOFF_BUBBLE:" naming exactly the id, no relay, no copy run.
void judge_child_defer(const Setup& setup, Originals& originals);

// A wrapped poll under the guard with a hand-over pending: 2, every
// "HANDOFF_DEFER:" naming exactly the id, no relay, no copy run.
void judge_wrapped_defer(const Setup& setup, Originals& originals);

// A wrapped poll without a manifest: 0, "PULSE_TRIGGER" on standard output,
// no "HANDOFF_DEFER:".
void judge_wrapped_pulse(const Setup& setup, Originals& originals);

// The setups as variants judged by `judge`, sharing one set of originals.
std::vector<Variant> judged(const std::vector<Setup>& setups, Judge judge);

}  // namespace handoff_integration::contract
