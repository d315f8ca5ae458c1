#pragma once
// Interruptions of the whole process: on POSIX SIGINT, SIGTERM and SIGHUP
// (one that the process inherited as ignored stays ignored); on Windows
// Ctrl-C, Ctrl-Break and the closing of the console.

#include <functional>
#include <string>

namespace platform {

struct Interruption {
  std::string name;  // "SIGINT", "SIGTERM", "SIGHUP", "Ctrl-C", "Ctrl-Break", "console close"
};

// From now on the first interruption calls `handler` on a thread of its own
// (never inside a signal handler); when it returns, the process ends the way
// that interruption ends it by default, so that a shell sees 130 for SIGINT
// and 143 for SIGTERM (on Windows the Ctrl-C exit status). A further
// interruption while the handler runs ends the process at once. Call once,
// before the process starts any other thread: on POSIX the signals are
// blocked in every thread and taken by one waiting thread.
void handle_interruptions(std::function<void(const Interruption&)> handler);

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
