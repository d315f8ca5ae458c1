#pragma once
// Child processes with all three standard streams piped and both outputs
// drained while the child runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;  // UTF-8, without the program itself
  // The name the child is given for itself (argv[0]; on Windows the command
  // line's first word), as a shell gives the bare name it found through PATH;
  // none: the program's path.
  std::optional<std::string> arg0;
  // The directory the child starts in; none: this process's own.
  std::optional<std::filesystem::path> working_directory;
  // Set on top of the inherited environment, in order; each replaces an
  // inherited variable of the same name (without case on Windows), and a later
  // entry replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> env;
  // Removed from the inherited environment before `env` is applied (names
  // compared without case on Windows).
  std::vector<std::string> env_remove;
  std::optional<std::string> stdin_data;                // none: standard input is at end of file at once
  std::optional<std::chrono::milliseconds> time_limit;  // none: wait without end
};

struct Completed {
  // The 32-bit exit value read as a signed number. POSIX keeps 8 bits; a POSIX
  // child ended by a signal reads as the negated signal number (-9 for
  // SIGKILL), which no exit value can be. A child stopped at its time limit
  // reads 1 on every platform.
  std::int32_t exit_code = 0;
  std::string out;  // every byte written to standard output
  std::string err;  // every byte written to standard error
  bool timed_out = false;
};

// Checks the environment changes of `command`: a name must be non-empty and
// hold neither '=' nor NUL, a value no NUL; either would change which variable
// the child sees. An Error names the first bad entry.
Status check_environment(const Command& command);

// Runs `command` to its end; a command with bad environment changes is not
// started. The child runs in a process tree of its own (a process group on
// POSIX, a job object on Windows) with its three standard streams on pipes
// and no other descriptor or handle of ours.
//
// Without a time limit the run ends when the child has ended and both of its
// output pipes have reached end of file. With one, the child still running at
// the limit is stopped with its tree (exit_code 1, timed_out); output pipes
// still held open at the limit by what it started are given up after its tree
// was stopped and a short drain. Whatever the child left running in its tree
// is stopped before the run returns, also what it moved into process groups or
// sessions of its own. (POSIX: a process whose parent ended no longer tells
// which run it came from; it is stopped at the end of a run only when no other
// run is going on, else at the latest by stop_children.)
Result<Completed> run_captured_process(const Command& command);

// Stops every child tree that a run of this process has alive, and refuses
// to start new children from then on: part of ending the process. Returns how
// many trees it stopped.
std::size_t stop_all_children() noexcept;

// One look at every child this process has now (after stop_all_children, on
// Linux: what a tool left running out of its group's reach, adopted when its
// parent ended, and what is left of the stopped trees): each is stopped with
// everything below it and killed, and the end of all of them is waited for
// until `until`; once `until` has passed, what is found is left alone.
// Returns how many it found. Elsewhere none: a tool's tree ends with its job.
// Killing them may leave more to adopt; cleanup repeats it (children.hpp).
std::size_t stop_children(std::chrono::steady_clock::time_point until) noexcept;

}  // namespace platform
