#include "tool_run.hpp"

#include <fmt/format.h>

#include "runner/check.hpp"

namespace handoff_integration {

platform::Result<ToolOutput> run_captured(const platform::Command& command) {
  auto completed = platform::run_captured_process(command);
  if (!completed) return completed.error();
  return ToolOutput{completed->exit_code, std::move(completed->out), std::move(completed->err)};
}

ToolOutput run_tool(const platform::Command& command, std::string_view what, runner::SourcePlace place) {
  auto output = run_captured(command);
  if (output) return std::move(*output);
  const platform::Error& error = output.error();
  if (error.kind == platform::ErrorKind::thread_start)
    runner::fail("failed to spawn thread: " + error.describe(), place);
  runner::fail(fmt::format("failed to run {}: {}", what, error.describe()), place);
}

}  // namespace handoff_integration
