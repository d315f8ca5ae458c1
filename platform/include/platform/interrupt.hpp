#pragma once
// Interruptions of the whole process: on POSIX SIGINT, SIGTERM, SIGHUP and
// SIGQUIT (one that the process inherited as ignored stays ignored); on
// Windows Ctrl-C, Ctrl-Break and the closing of the console.

#include <functional>
#include <string>

namespace platform {

struct Interruption {
  std::string name;  // "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "Ctrl-C", "Ctrl-Break", "console close"
  int code;          // the signal number (POSIX) or the console control event (Windows)
};

// From now on the first interruption calls `handler` on a thread of its own
// (never inside a signal handler), which ends the process with
// end_as_interrupted once it has done its work. A further interruption while
// the handler runs ends the process at once. Call once, before the process
// starts any other thread: on POSIX the signals are blocked in every thread
// and taken by one waiting thread. Throws std::system_error when the waiting
// thread cannot start.
void handle_interruptions(std::function<void(const Interruption&)> handler);

// Ends the process the way `interruption` ends it by default, so that a shell
// sees 130 for SIGINT and 143 for SIGTERM (on Windows the Ctrl-C exit status).
[[noreturn]] void end_as_interrupted(const Interruption& interruption) noexcept;

// Writing to a pipe whose reader has gone fails with an error instead of
// ending the process (POSIX SIGPIPE ignored; nothing to do on Windows).
// Children still start with the default action.
void report_broken_pipes_as_errors() noexcept;

// Undoes what a parent may have left the process with: SIGCHLD goes back to
// its default (inherited as ignored, the system reaps every child itself and
// no run can read its tool's exit), and SIGXFSZ is ignored (a file-size limit
// makes a write fail with EFBIG, reported as an error, instead of ending the
// process without a word). Children still start with the default actions.
// Nothing to do on Windows.
void settle_inherited_signals() noexcept;

// A standard stream that the parent left closed gets /dev/null opened for
// reading in its place: no file opened later takes its number (the log file
// would receive the report), and a write to it still fails. Nothing to do on
// Windows.
void hold_closed_standard_streams() noexcept;

}  // namespace platform
