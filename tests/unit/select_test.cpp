// Selecting cases by name, skips and the ignored modes, and the shuffled order.
#include "select.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "options.hpp"

namespace {

using runner::Decision;

// Parses the arguments with a lookup that finds no value for any name, so the decision depends on
// the arguments alone.
Decision parse(std::vector<std::string> args) {
  return runner::parse_command_line(args, [](const std::string&) { return std::optional<std::string>(); });
}

// Selection against a registry shaped like the suite's names.
struct SelectRow {
  std::vector<std::string> args;
  // The number of entries that select_cases keeps. Together with filtered_out it makes 17 in each
  // row, the size of kNames.
  std::size_t total;
  std::size_t filtered_out;
  // How many of the kept entries still carry the ignore flag after the mode options were applied.
  std::size_t ignored_left;
};

class Selection : public testing::TestWithParam<SelectRow> {};

// The counts in the table below and the pinned shuffle order depend on these names and their
// order, so a change here means working out both again.
const std::vector<std::string> kNames = {"chain_root_still_uses_stdio_relay",
                                         "extract_from_missing_plugin",
                                         "extract_from_valid_manifest",
                                         "handoff_child_defers_via_sentinel_exit_code",
                                         "handoff_child_does_not_wipe_inbox",
                                         "handoff_child_env_bypasses_duplicate_guard",
                                         "handoff_none_when_installpath_has_no_binary",
                                         "handoff_none_when_installpath_points_to_same_binary",
                                         "handoff_none_when_manifest_malformed_passes_through",
                                         "handoff_none_when_manifest_missing_passes_through",
                                         "handoff_none_when_zarn_mokett_missing",
                                         "is_same_file_literal_path_equality",
                                         "is_same_file_nonexistent_pair_returns_false",
                                         "trampoline_forwards_to_new_binary",
                                         "trampoline_guard_breaks_infinite_loop",
                                         "under_wrapper_env_causes_exit_2_and_defer_tag",
                                         "under_wrapper_env_without_handoff_polls_normally"};

// The table holds pointers into the descriptors vector. It is filled in a second loop because
// push_back may move the elements while the vector grows, which would leave earlier pointers
// dangling.
struct Registry {
  std::vector<runner::CaseDescriptor> descriptors;
  std::vector<const runner::CaseDescriptor*> table;
  Registry() {
    for (const auto& name : kNames) {
      // rfind with start position 0 can match only at the beginning, so this is a prefix test. It
      // marks one case of the 17 as ignored.
      descriptors.push_back(runner::CaseDescriptor{.name = name, .ignore = name.rfind("chain_root", 0) == 0});
    }
    for (const auto& d : descriptors) table.push_back(&d);
  }
};

TEST_P(Selection, FiltersSkipsAndIgnoredModes) {
  const Registry registry;
  const Decision d = parse(GetParam().args);
  // Stops on a help or refusal decision, whose options would say nothing about selection, and
  // shows the refusal's message.
  ASSERT_FALSE(d.help || d.refusal) << (d.refusal ? d.refusal->message : "help");
  const auto s = runner::select_cases(registry.table.data(), registry.table.size(), d.options);
  EXPECT_EQ(s.entries.size(), GetParam().total);
  EXPECT_EQ(s.filtered_out, GetParam().filtered_out);
  std::size_t ignored = 0;
  for (const auto& e : s.entries) ignored += e.ignore ? 1 : 0;
  EXPECT_EQ(ignored, GetParam().ignored_left);
}

// Filters match anywhere in a name: skipping "handoff" drops three handoff_child names, five
// handoff_none names and under_wrapper_env_without_handoff_polls_normally, 9 in all, leaving 8.
// With --exact whole names must match, for skips as well, so "is_same_file" selects none and
// skipping "handoff" drops none. Under --ignored only the chain_root case stays, and its flag is
// cleared so that it would run. --include-ignored keeps all 17 and clears the flag too.
INSTANTIATE_TEST_SUITE_P(
    Table, Selection,
    testing::Values(SelectRow{{}, 17, 0, 1}, SelectRow{{"handoff_none"}, 5, 12, 0},
                    SelectRow{{"is_same_file"}, 2, 15, 0}, SelectRow{{"is_same_file", "--exact"}, 0, 17, 0},
                    SelectRow{{"--exact", "is_same_file_literal_path_equality"}, 1, 16, 0},
                    SelectRow{{"trampoline", "under_wrapper"}, 4, 13, 0}, SelectRow{{"--skip", "handoff"}, 8, 9, 1},
                    SelectRow{{"--skip", "handoff", "--exact"}, 17, 0, 1}, SelectRow{{"--ignored"}, 1, 16, 0},
                    SelectRow{{"--include-ignored"}, 17, 0, 0}, SelectRow{{"--list", "--ignored"}, 1, 16, 0}));

// Pinned result of seed 42 over kNames in the order above. It changes if the generator, the
// shuffle steps or the list change.
const std::vector<std::string_view> kSeed42FirstThree = {"under_wrapper_env_without_handoff_polls_normally",
                                                         "extract_from_valid_manifest",
                                                         "trampoline_guard_breaks_infinite_loop"};

TEST(Shuffle, SameSeedAndSelectionGiveTheSameOrder) {
  const Registry registry;
  const auto base = runner::select_cases(registry.table.data(), registry.table.size(), runner::RunOptions{});
  // Shuffles a fresh copy each time, so that each call starts from the same order and only the
  // seed can make a difference.
  auto order = [&](std::uint64_t seed) {
    auto entries = base.entries;
    runner::shuffle_entries(entries, seed);
    std::vector<std::string_view> names;
    for (const auto& e : entries) names.push_back(e.desc->name);
    return names;
  };
  EXPECT_EQ(order(42), order(42));
  EXPECT_NE(order(42), order(43));
  const auto shuffled = order(42);
  // No entry may be lost or doubled by the shuffle.
  EXPECT_TRUE(std::is_permutation(shuffled.begin(), shuffled.end(), kNames.begin(), kNames.end()));
  // The generator is our own, so the order is the same on every platform.
  const std::vector<std::string_view> first_three(shuffled.begin(), shuffled.begin() + 3);
  EXPECT_EQ(first_three, kSeed42FirstThree);
}

}  // namespace
