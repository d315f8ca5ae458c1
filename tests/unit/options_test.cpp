#include "options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "select.hpp"
#include "test_paths.hpp"

namespace {

using runner::Decision;

struct Env {
  std::map<std::string, std::string> values;
  runner::EnvLookup lookup() const {
    return [this](const std::string& name) -> std::optional<std::string> {
      const auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  }
};

Decision parse(std::vector<std::string> args, const Env& env = {}) {
  return runner::parse_command_line(args, env.lookup());
}

struct ErrorRow {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string message;
};

class CommandLineErrors : public testing::TestWithParam<ErrorRow> {};

TEST_P(CommandLineErrors, GiveTheirMessage) {
  const Decision d = parse(GetParam().args, Env{GetParam().env});
  EXPECT_EQ(d.kind, Decision::Kind::usage_error);
  EXPECT_EQ(d.message, GetParam().message);
}

const std::map<std::string, std::string> kUnstable = {{"TEST_ALLOW_UNSTABLE", "1"}};

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineErrors,
    testing::Values(
        ErrorRow{{"--frobnicate"}, {}, "Unrecognized option: 'frobnicate'"},
        ErrorRow{{"-x"}, {}, "Unrecognized option: 'x'"},
        ErrorRow{{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        ErrorRow{{"-Z"}, {}, "Argument to option 'Z' missing"},
        ErrorRow{{"--list=yes"}, {}, "Option 'list' does not take an argument"},
        ErrorRow{{"--exact", "--exact"}, {}, "Option 'exact' given more than once"},
        ErrorRow{{"-q", "--quiet"}, {}, "Option 'quiet' given more than once"},
        ErrorRow{{"-q", "-q"}, {}, "Option 'quiet' given more than once"},
        ErrorRow{{"--exact", "--exact", "--frobnicate"}, {}, "Unrecognized option: 'frobnicate'"},
        ErrorRow{{"--help", "--frobnicate"}, {}, "Unrecognized option: 'frobnicate'"},
        ErrorRow{{"-Z", "unstable-options"},
                 {},
                 "the option `Z` is only accepted by a development build of the toolchain (or with "
                 "TEST_ALLOW_UNSTABLE set)"},
        ErrorRow{{"-Z", "other"}, kUnstable, "Unrecognized option to `Z`"},
        ErrorRow{{"--fail-fast"}, {}, "the option \"fail-fast\" is accepted only together with `-Z unstable-options`"},
        ErrorRow{{"--shuffle", "--force-run-in-process"},
                 {},
                 "the option \"force-run-in-process\" is accepted only together with `-Z unstable-options`"},
        ErrorRow{{"--shuffle-seed", "3"},
                 {},
                 "the option \"shuffle-seed\" is accepted only together with `-Z unstable-options`"},
        ErrorRow{{"-Zunstable-options", "--shuffle-seed", "x"},
                 kUnstable,
                 "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        ErrorRow{{"--ignored", "--include-ignored"},
                 {},
                 "the options --include-ignored and --ignored are mutually exclusive"},
        ErrorRow{{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
        ErrorRow{{"--test-threads=abc"},
                 {},
                 "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        ErrorRow{{"--test-threads="},
                 {},
                 "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty string)"},
        ErrorRow{{"--test-threads", "-1"},
                 {},
                 "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        ErrorRow{{"--test-threads", "99999999999999999999999"},
                 {},
                 "argument for --test-threads must be a number > 0 (error: number too large to fit in target type)"},
        ErrorRow{{"--color", "purple"}, {}, "argument for --color must be auto, always, or never (was purple)"},
        ErrorRow{{"--format", "json"}, {}, "the format \"json\" is accepted only together with `-Z unstable-options`"},
        ErrorRow{{"--format", "xml"}, {}, "argument for --format must be pretty, terse, json or junit (was xml)"},
        // The checks run in their fixed order: the thread count before the colour.
        ErrorRow{{"--color", "purple", "--test-threads", "0"}, {}, "argument for --test-threads must not be 0"}));

TEST(CommandLine, HelpWinsOverBadValues) {
  EXPECT_EQ(parse({"--help", "--test-threads", "0"}).kind, Decision::Kind::help);
  EXPECT_EQ(parse({"-h"}).kind, Decision::Kind::help);
}

TEST(CommandLine, ValuesFiltersAndFlags) {
  const Decision d = parse({"a", "--test-threads", "+2", "--skip", "x", "b", "--skip=y", "--", "--exact", "-"});
  ASSERT_EQ(d.kind, Decision::Kind::run) << d.message;
  EXPECT_EQ(d.options.test_threads, std::optional<std::size_t>(2));
  EXPECT_EQ(d.options.filters, (std::vector<std::string>{"a", "b", "--exact", "-"}));
  EXPECT_EQ(d.options.skip, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(d.options.exact);
}

TEST(CommandLine, QuietAndFormat) {
  EXPECT_EQ(parse({"-q"}).options.format, runner::Format::terse);
  EXPECT_EQ(parse({"-q", "--format", "pretty"}).options.format, runner::Format::pretty);
  EXPECT_EQ(parse({"--format=json", "-Z", "unstable-options"}, Env{kUnstable}).options.format, runner::Format::json);
}

TEST(CommandLine, SettingsThatTheOptionsConsult) {
  EXPECT_TRUE(parse({}, Env{{{"TEST_NOCAPTURE", "1"}}}).options.no_capture);
  EXPECT_FALSE(parse({}, Env{{{"TEST_NOCAPTURE", "0"}}}).options.no_capture);
  EXPECT_TRUE(parse({"--nocapture"}).options.no_capture);
  // Shuffle settings count only with unstable options accepted.
  EXPECT_FALSE(parse({}, Env{{{"TEST_SHUFFLE", "1"}}}).options.shuffle);
  Env env{{{"TEST_ALLOW_UNSTABLE", "1"}, {"TEST_SHUFFLE_SEED", "77"}}};
  const Decision d = parse({"-Z", "unstable-options"}, env);
  EXPECT_TRUE(d.options.shuffle);
  EXPECT_EQ(d.options.shuffle_seed, std::optional<std::uint64_t>(77));
  env.values["TEST_SHUFFLE_SEED"] = "seven";
  const Decision bad = parse({"-Z", "unstable-options"}, env);
  EXPECT_EQ(bad.kind, Decision::Kind::failure_report);
  EXPECT_EQ(bad.message, "TEST_SHUFFLE_SEED is `seven`, should be a number.");
}

struct ThresholdRow {
  std::string value;
  std::string message;  // empty: accepted
};

class TimeThresholds : public testing::TestWithParam<ThresholdRow> {};

TEST_P(TimeThresholds, AreCheckedWhenTimesAreReported) {
  const Env env{{{"TEST_ALLOW_UNSTABLE", "1"}, {"TEST_TIME_INTEGRATION", GetParam().value}}};
  const Decision d = parse({"-Zunstable-options", "--report-time"}, env);
  if (GetParam().message.empty()) {
    ASSERT_EQ(d.kind, Decision::Kind::run);
    EXPECT_EQ(d.options.time->integration.warn.count(), 10);
    EXPECT_EQ(d.options.time->integration.critical.count(), 20);
    EXPECT_FALSE(d.options.time->enforce);
  } else {
    EXPECT_EQ(d.kind, Decision::Kind::failure_report);
    EXPECT_EQ(d.message, GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimeThresholds,
    testing::Values(ThresholdRow{"10,20", ""},
                    ThresholdRow{"10",
                                 "Duration variable TEST_TIME_INTEGRATION expected to have 2 numbers separated "
                                 "by comma, but got 10"},
                    ThresholdRow{"10,x",
                                 "Duration value in variable TEST_TIME_INTEGRATION is expected to be a "
                                 "number, but got x"},
                    ThresholdRow{"30,20", "Test execution warn time should be less or equal to the critical time"}));

struct NumberRow {
  std::string text;
  std::optional<std::uint64_t> value;
  std::string reason;
};

class Numbers : public testing::TestWithParam<NumberRow> {};

TEST_P(Numbers, FollowTheDecimalRules) {
  const auto parsed = runner::parse_unsigned(GetParam().text, UINT64_MAX);
  EXPECT_EQ(parsed.value, GetParam().value);
  EXPECT_EQ(parsed.reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Numbers,
    testing::Values(NumberRow{"42", 42, ""}, NumberRow{"+7", 7, ""}, NumberRow{"18446744073709551615", UINT64_MAX, ""},
                    NumberRow{"18446744073709551616", std::nullopt, "number too large to fit in target type"},
                    NumberRow{"", std::nullopt, "cannot parse integer from empty string"},
                    NumberRow{"+", std::nullopt, "invalid digit found in string"},
                    NumberRow{"-1", std::nullopt, "invalid digit found in string"},
                    NumberRow{" 1", std::nullopt, "invalid digit found in string"}));

TEST(Help, MatchesTheGoldenText) {
  std::ifstream golden(std::string(QUIB_SOURCE_DIR) + "/tests/unit/golden/help.txt", std::ios::binary);
  ASSERT_TRUE(golden) << "golden file missing";
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(runner::help_text("handoff_integration"), expected.str());
}

TEST(Help, RowsStayWithinTheirColumns) {
  std::istringstream lines(runner::help_text("p"));
  std::string line;
  bool in_options = false;
  while (std::getline(lines, line)) {
    if (line == "Options:") {
      in_options = true;
    } else if (line.empty()) {
      in_options = false;
    } else if (in_options && line.size() > 24) {
      EXPECT_LE(line.size() - 24, 54U) << line;
    }
  }
  EXPECT_EQ(runner::help_text("p").find("nocapture"), std::string::npos);
}

// Selection against a registry shaped like the suite's names.
struct SelectRow {
  std::vector<std::string> args;
  std::size_t total;
  std::size_t filtered_out;
  std::size_t ignored_left;
};

class Selection : public testing::TestWithParam<SelectRow> {};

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

struct Registry {
  std::vector<runner::CaseDescriptor> descriptors;
  std::vector<const runner::CaseDescriptor*> table;
  Registry() {
    for (const auto& name : kNames) {
      descriptors.push_back(runner::CaseDescriptor{.name = name, .ignore = name.rfind("chain_root", 0) == 0});
    }
    for (const auto& d : descriptors) table.push_back(&d);
  }
};

TEST_P(Selection, FiltersSkipsAndIgnoredModes) {
  const Registry registry;
  const Decision d = parse(GetParam().args);
  ASSERT_EQ(d.kind, Decision::Kind::run) << d.message;
  const auto s = runner::select_cases(registry.table.data(), registry.table.size(), d.options);
  EXPECT_EQ(s.entries.size(), GetParam().total);
  EXPECT_EQ(s.filtered_out, GetParam().filtered_out);
  std::size_t ignored = 0;
  for (const auto& e : s.entries) ignored += e.ignore ? 1 : 0;
  EXPECT_EQ(ignored, GetParam().ignored_left);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Selection,
    testing::Values(SelectRow{{}, 17, 0, 1}, SelectRow{{"handoff_none"}, 5, 12, 0},
                    SelectRow{{"is_same_file"}, 2, 15, 0}, SelectRow{{"is_same_file", "--exact"}, 0, 17, 0},
                    SelectRow{{"--exact", "is_same_file_literal_path_equality"}, 1, 16, 0},
                    SelectRow{{"trampoline", "under_wrapper"}, 4, 13, 0}, SelectRow{{"--skip", "handoff"}, 8, 9, 1},
                    SelectRow{{"--skip", "handoff", "--exact"}, 17, 0, 1}, SelectRow{{"--ignored"}, 1, 16, 0},
                    SelectRow{{"--include-ignored"}, 17, 0, 0}, SelectRow{{"--list", "--ignored"}, 1, 16, 0}));

const std::vector<std::string_view> kSeed42FirstThree = {"under_wrapper_env_without_handoff_polls_normally",
                                                         "extract_from_valid_manifest",
                                                         "trampoline_guard_breaks_infinite_loop"};

TEST(Shuffle, SameSeedAndSelectionGiveTheSameOrder) {
  const Registry registry;
  const auto base = runner::select_cases(registry.table.data(), registry.table.size(), runner::RunOptions{});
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
  EXPECT_TRUE(std::is_permutation(shuffled.begin(), shuffled.end(), kNames.begin(), kNames.end()));
  // The generator is our own, so the order is the same on every platform.
  const std::vector<std::string_view> first_three(shuffled.begin(), shuffled.begin() + 3);
  EXPECT_EQ(first_three, kSeed42FirstThree);
}

}  // namespace
