// handoff_integration: the suite hands its registry to the runner, which does the rest.
#include "contract.hpp"
#include "platform/environment.hpp"
#include "registry.hpp"
#include "runner/run_suite.hpp"
#include "sandbox_names.hpp"
#include "tool_exe_path.hpp"
#include "tool_run.hpp"

int main() {
  using namespace handoff_integration;
  const std::string about = tool_help_text();
  runner::SuiteHooks hooks;
  hooks.about = about;
  // The programs beside the suite must be found, a tool chosen for this run
  // must exist, and a bound on its runs must be one, before any case starts.
  hooks.refusal = [] {
    auto reason = check_tool_choice();
    return reason ? reason : check_tool_time_bound();
  };
  // What the contract cases would judge, without running anything.
  hooks.own_output = []() -> std::optional<std::string> {
    if (platform::get_env(kListVariantsSetting).value_or("") != "1") return std::nullopt;
    return variant_listing(contract_rules(), platform::get_env(kVariantSetting).value_or(""));
  };
  // What killed runs left in the temporary directory goes first.
  hooks.leftovers = &kLeftoverNames;
  runner::run_suite(CASE_REGISTRY, CASE_COUNT, hooks);
}
