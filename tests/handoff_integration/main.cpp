// handoff_integration: the suite hands its registry to the runner, which does the rest.
#include "platform/standard_streams.hpp"
#include "registry.hpp"
#include "runner/run_suite.hpp"
#include "tool_exe_path.hpp"

int main() {
  // The programs beside the suite must be found, and a tool chosen for this
  // run must exist, before any case starts. (Bytes as
  // written, as in every report: no line-break translation on Windows.)
  if (const auto error = handoff_integration::check_tool_choice()) {
    platform::use_binary_stdio();
    platform::write_standard(platform::StandardStream::error, "error: " + *error + "\n");
    return 101;
  }
  runner::run_suite(handoff_integration::CASE_REGISTRY, handoff_integration::CASE_COUNT,
                    handoff_integration::tool_help_text());
}
