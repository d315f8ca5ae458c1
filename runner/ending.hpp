#pragma once
// The ways a run ends, all through one place: whatever way it ends, no tool
// process keeps running and no sandbox stays in the temporary directory.

#include <chrono>
#include <cstddef>
#include <string>

#include "runner/check.hpp"

namespace runner {

// How long the owners of live sandboxes (cases whose tools were just
// stopped) get to remove them before the runner removes them itself.
inline constexpr std::chrono::milliseconds kReleaseGrace{3000};

// Stops every tool tree, refuses new ones, lets the cases release their
// sandboxes for up to `grace` and removes the rest; writes one line on
// standard error for each sandbox that could not be removed, followed by one
// for each thing in it that stays: a mount point that the removal left
// alone, or an entry and the error that kept it (a file held open by
// another program past every retry).
void release_everything(std::chrono::milliseconds grace = kReleaseGrace) noexcept;

// Flushes the standard streams, releases everything and ends the process
// with `status`, without waiting for case threads. Every end of the process
// goes through here.
[[noreturn]] void end_process(int status) noexcept;

// Why a run cannot go on, kept as data until the run ends on it.
struct RunError {
  enum class Form {
    error_line,      // "error: {message}" on standard error
    failure_report,  // the runner's own failure report (thread "main") at `place`
  };
  Form form;
  std::string message;
  SourcePlace place;
};
RunError error_line(std::string message);
RunError failure_report(std::string message, SourcePlace place = SourcePlace::current());

// Writes `error` on standard error in its form and ends the process with
// status 101 through end_process.
[[noreturn]] void stop_run(const RunError& error);

// From here on, an interruption (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT; a console close on
// Windows) stops the run: the report stops, every tool tree is stopped, the
// sandboxes are removed, a line on standard error names the interruption and
// the cases it stopped, and the process ends as the interruption ends it.
void handle_interruptions();

// Whether an interruption is being handled; the scheduler then records no
// further result.
bool interrupted() noexcept;

// The number of cases running on threads of their own, kept by the scheduler.
void set_running_cases(std::size_t count) noexcept;

}  // namespace runner
