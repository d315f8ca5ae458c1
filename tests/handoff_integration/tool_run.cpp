/*
 * Runs one command to its end and hands its output to the case as text, or ends the case with a
 * message that tells a set-up failure from a failed run.
 */
#include "tool_run.hpp"

#include <utility>

#include <fmt/format.h>

#include "fixtures.hpp"
#include "runner/check.hpp"

namespace handoff_integration {

// Members are initialised in declaration order: the byte strings take over the output first, so
// the texts view them and not the moved-from argument.
ToolRun::ToolRun(platform::Completed completed)
    : stdout_bytes_(std::move(completed.out)),
      stderr_bytes_(std::move(completed.err)),
      exit_code(completed.exit_code),
      stdout_text(stdout_bytes_),
      stderr_text(stderr_bytes_) {}

ToolRun run_tool(const platform::Command& command, std::string_view what, runner::SourcePlace place) {
  auto completed = platform::run_captured_process(command);
  if (completed) return ToolRun(std::move(*completed));
  const platform::Error& error = completed.error();
  if (error.kind == platform::ErrorKind::thread_start)
    runner::fail("failed to spawn thread: " + error.describe(), place);
  // Where the sandbox lies is the set-up's doing, not the tool's.
  if (error.kind == platform::ErrorKind::path_too_long) fail_setup(error, place);
  runner::fail(fmt::format("failed to run {}: {}", what, error.describe()), place);
}

}  // namespace handoff_integration
