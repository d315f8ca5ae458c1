// handoff_integration: the suite hands its registry to the runner, which does the rest.
#include "contract.hpp"
#include "platform/environment.hpp"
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
  // What the contract cases would judge, without running anything.
  if (platform::get_env(handoff_integration::kListVariantsSetting).value_or("") == "1") {
    platform::use_binary_stdio();
    const auto listing = handoff_integration::variant_listing(
        handoff_integration::contract_rules(), platform::get_env(handoff_integration::kVariantSetting).value_or(""));
    const bool written = platform::write_standard(platform::StandardStream::output, listing) &&
                         platform::flush_standard(platform::StandardStream::output);
    return written ? 0 : 101;
  }
  runner::run_suite(handoff_integration::CASE_REGISTRY, handoff_integration::CASE_COUNT,
                    handoff_integration::tool_help_text());
}
