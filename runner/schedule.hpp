#pragma once
// Scheduling a run: cases start in order, up to `concurrency` at once, each
// on a thread of its own named after the case with its output captured;
// results are recorded in the order the cases finish.

#include <chrono>
#include <optional>
#include <vector>

#include "report.hpp"
#include "run_error.hpp"
#include "runner/check.hpp"

namespace runner {

struct ScheduleSettings {
  std::size_t concurrency = 1;
  bool capture = true;
  bool fail_fast = false;
  bool run_cases = true;  // off: every case is reported as ignored
  std::optional<TimeOptions> time;
  // How long a case may run before it is reported once as running long.
  std::chrono::milliseconds long_running_after = std::chrono::seconds(60);
};

// Runs `entries`, reporting through `writer` (case_start, case_timeout,
// case_result) and counting into `tally`. Stops starting cases after a
// failure under fail fast; cases still running then are abandoned. The error
// when a case cannot be started; under an interruption it does not return
// (the interruption ends the process).
std::optional<RunError> run_entries(const std::vector<TestEntry>& entries, const ScheduleSettings& settings,
                                    ReportWriter& writer, RunTally& tally);

// Runs one case on the calling thread as a case thread does: named, captured,
// timed. Exposed for the scheduler's fallback and for tests.
CaseRecord run_case(const TestEntry& entry, bool capture, const std::optional<TimeOptions>& time);

}  // namespace runner
