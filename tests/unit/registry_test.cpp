// The registry tells the truth: sorted names, one ignored case with its
// reason, and positions that point at each case's name in its source file.
#include "registry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "contract.hpp"
#include "platform/paths.hpp"
#include "registry_totals.hpp"
#include "test_paths.hpp"

namespace {

using handoff_integration::CASE_COUNT;
using handoff_integration::CASE_REGISTRY;

TEST(Registry, SortedByNameWithTheIgnoredCasesAndTheirReasons) {
  // The seventeen named cases and one case per contract rule.
  ASSERT_EQ(CASE_COUNT, registry_totals::kNamedCases + handoff_integration::contract_rules().size());
  for (std::size_t i = 1; i < CASE_COUNT; ++i) EXPECT_LT(CASE_REGISTRY[i - 1]->name, CASE_REGISTRY[i]->name);
  for (std::size_t i = 0; i < CASE_COUNT; ++i) {
    const auto& d = *CASE_REGISTRY[i];
    EXPECT_EQ(d.kind, runner::CaseKind::integration);
    EXPECT_FALSE(d.should_fail || d.compile_fail || d.no_run);
    EXPECT_EQ(d.ignore, d.name == "chain_root_still_uses_stdio_relay" ||
                            d.name == "contract_wrapped_poll_without_manifest_pulses")
        << d.name;
    EXPECT_EQ(d.ignore_message != nullptr, d.ignore) << d.name;
  }
  EXPECT_STREQ(CASE_REGISTRY[0]->ignore_message,
               "negative-control: long-running subprocess fixture deferred; positive assertion in "
               "handoff_child_defers_via_sentinel_exit_code");
}

// The lines of the file that declares the cases.
std::vector<std::string> cases_source_lines() {
  std::string relative(CASE_REGISTRY[0]->source_path);
  for (char& c : relative) c = c == '\\' ? '/' : c;
  std::ifstream source(platform::path_from_utf8(std::string(test_paths::source_dir) + "/" + relative));
  std::vector<std::string> lines;
  for (std::string line; std::getline(source, line);) lines.push_back(line);
  return lines;
}

TEST(Registry, PositionsPointAtTheNames) {
  const std::vector<std::string> lines = cases_source_lines();
  ASSERT_FALSE(lines.empty()) << CASE_REGISTRY[0]->source_path;
  std::size_t last_of_the_seventeen = 0;
  std::size_t first_contract_case = lines.size() + 1;
  for (std::size_t i = 0; i < CASE_COUNT; ++i) {
    const auto& d = *CASE_REGISTRY[i];
    EXPECT_EQ(d.source_path, CASE_REGISTRY[0]->source_path);
    ASSERT_GE(d.start_line, 1U);
    ASSERT_LE(d.start_line, lines.size());
    const std::string& line = lines[d.start_line - 1];
    EXPECT_EQ(line.substr(d.start_col - 1, d.name.size()), d.name) << line;
    EXPECT_EQ(d.end_line, d.start_line);
    EXPECT_EQ(d.end_col, d.start_col + d.name.size());
    if (d.name.starts_with("contract_"))
      first_contract_case = std::min(first_contract_case, d.start_line);
    else
      last_of_the_seventeen = std::max(last_of_the_seventeen, d.start_line);
  }
  // The ignored case stands last of the seventeen; the contract cases follow.
  EXPECT_EQ(CASE_REGISTRY[0]->start_line, last_of_the_seventeen);
  EXPECT_GT(first_contract_case, last_of_the_seventeen);
}

// A case written in the source but left out of the registry's list would
// never run: every declared case is registered.
TEST(Registry, EveryDeclaredCaseIsRegistered) {
  std::set<std::string> registered;
  for (std::size_t i = 0; i < CASE_COUNT; ++i) registered.insert(std::string(CASE_REGISTRY[i]->name));
  std::size_t declared = 0;
  for (const std::string& line : cases_source_lines()) {
    for (const std::string macro : {"CASE(", "IGNORED_CASE("}) {
      if (!line.starts_with(macro)) continue;
      const std::string name = line.substr(macro.size(), line.find_first_of(",)") - macro.size());
      EXPECT_TRUE(registered.contains(name)) << name << " is declared but not in HANDOFF_CASES";
      ++declared;
    }
  }
  EXPECT_EQ(declared, CASE_COUNT);
}

}  // namespace

namespace {

// The rerun lines and the listing name a contract rule's case: each must be
// a registered case, each contract case a rule.
TEST(Registry, EveryContractRuleNamesItsRegisteredCase) {
  std::set<std::string> rule_cases;
  for (const auto& rule : handoff_integration::contract_rules()) rule_cases.insert(std::string(rule.case_name));
  std::set<std::string> contract_cases;
  for (std::size_t i = 0; i < handoff_integration::CASE_COUNT; ++i) {
    const std::string name(CASE_REGISTRY[i]->name);
    if (name.rfind("contract_", 0) == 0) contract_cases.insert(name);
  }
  EXPECT_EQ(rule_cases, contract_cases);
}

}  // namespace
