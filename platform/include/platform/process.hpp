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
  // Set on top of the inherited environment, in order; each replaces an
  // inherited variable of the same name (without case on Windows), and a later
  // entry replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> env;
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

// The Error::call of a failure to start a helper thread, as opposed to a
// failure to start or wait for the child.
inline constexpr const char* kThreadSpawnCall = "std::thread";

// Checks the environment additions of `command`: a name must be non-empty and
// hold neither '=' nor NUL, a value no NUL; either would change which variable
// the child sees. An Error names the first bad entry.
Status check_environment(const Command& command);

// Runs `command` to its end; a command with bad environment additions is not
// started. The run ends when the child has ended and both of
// its output pipes have reached end of file. At the time limit the child (and
// what it started, where the platform can tell) is stopped forcibly.
Result<Completed> run_captured_process(const Command& command);

}  // namespace platform
