#pragma once
// The ways a run ends, all through one place: whatever way it ends, no tool
// process keeps running and no sandbox stays in the temporary directory.
//
// Every end of the process is made here: end_run (the run's status, or the
// error that stopped it), the interruption handler, and the terminate hook (a
// case that fails while a failure is already travelling). Two ends stay in
// the platform's interruption layer, because only it can make them: a second
// interruption while the first is handled ends the process at once, and the
// end of an interrupted run re-raises the signal with its default action (on
// Windows, exits with the Ctrl-C status), so that the parent sees the process
// ended by that signal (a shell's 130 or 143), which no exit status can say.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "run_error.hpp"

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

// How a run ends: with an exit status, or with an error that is written
// first (status 101).
using RunEnd = std::variant<int, RunError>;

// Writes the error, if it is one, flushes the standard streams, releases
// everything and ends the process, without waiting for case threads.
[[noreturn]] void end_run(const RunEnd& end) noexcept;

// Saves a dying case's captured output and releases everything when the
// process terminates on an exception that nothing can take.
void install_terminate_hook();

// From here on, an interruption (Ctrl-C, SIGINT, SIGTERM, SIGHUP, SIGQUIT; a
// console close on Windows) stops the run: the report stops, every tool tree
// is stopped, the sandboxes are removed, a line on standard error names the
// interruption and the cases it stopped, and the process ends as the
// interruption ends it. The error when the interruptions cannot be handled.
std::optional<RunError> handle_interruptions();

// What an interrupted run reports before its interruption line: the
// failures recorded so far, as the report's writer shows a stopped run. The
// scheduler names it while it runs cases (none: nothing) and records every
// result under report_lock(), so the handler never writes between half a
// result and the rest; a lock held past a second (a blocked write) means
// nothing is written.
void set_interruption_report(std::function<void()> write);
std::timed_mutex& report_lock();

// Whether an interruption is being handled; the scheduler then records no
// further result.
bool interrupted() noexcept;

// Waits while an interruption is handled on another thread, which ends the
// process.
[[noreturn]] void await_interrupted_end();

// The number of cases running on threads of their own, kept by the scheduler.
void set_running_cases(std::size_t count) noexcept;

}  // namespace runner
