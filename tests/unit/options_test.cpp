/*
 * Checks how command-line arguments and environment settings turn into a runner::Decision, and
 * what the number parser, the help text and the table of settings give. Most cases go through
 * parse, which hands the parser an Env, a plain map in place of the real environment; kind_of and
 * message_of then reduce the Decision to the two things that refusal cases compare. A refusal has
 * two forms: a usage error for bad arguments and a failure report for a bad setting. Cases that
 * differ only in input and expected message are rows of parameterized tests. Each case builds its
 * own Env, so their order does not matter.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "settings.hpp"
#include "test_paths.hpp"
#include "text_checks.hpp"

namespace {

using runner::Decision;

struct Env {
  std::map<std::string, std::string> values;
  // The returned function keeps a pointer to this Env and searches the map at each call, so the
  // Env must outlive it. A name that is not in the map reads as unset, which differs from a name
  // set to an empty string.
  runner::EnvLookup lookup() const {
    return [this](const std::string& name) -> std::optional<std::string> {
      const auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  }
};

// With the default argument every setting reads as unset. A temporary Env passed here lives until
// the full expression ends, long enough for the lookup used inside.
Decision parse(std::vector<std::string> args, const Env& env = {}) {
  return runner::parse_command_line(args, env.lookup());
}

// What a decision asks for, and the message of its refusal.
enum class Kind { run, help, usage_error, failure_report };
// Help is looked at first, then the refusal; what remains counts as run, a listing included.
// Warnings play no part, so a case that cares about them must check them itself.
Kind kind_of(const Decision& d) {
  if (d.help) return Kind::help;
  if (!d.refusal) return Kind::run;
  return d.refusal->form == runner::RunError::Form::error_line ? Kind::usage_error : Kind::failure_report;
}
std::string message_of(const Decision& d) { return d.refusal ? d.refusal->message : std::string(); }

// One refused command line: its arguments, the settings in force, and the exact message, which is
// compared as a whole.
struct ErrorRow {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string message;
};

class CommandLineErrors : public testing::TestWithParam<ErrorRow> {};

TEST_P(CommandLineErrors, GiveTheirMessage) {
  const Decision d = parse(GetParam().args, Env{GetParam().env});
  EXPECT_EQ(kind_of(d), Kind::usage_error);
  EXPECT_EQ(message_of(d), GetParam().message);
}

// The setting without which `-Z` itself is refused. Rows that test something behind that gate need
// it, or they would all end in the refusal of `-Z`.
const std::map<std::string, std::string> kUnstable = {{"TEST_ALLOW_UNSTABLE", "1"}};

// Several rows pin which error wins. An unknown option is reported before a repeated one and even
// when --help is given; -q and --quiet count as the same option when repeated. The value after
// --test-threads is taken even if it starts with a dash, so "-1" fails as a number and not as an
// unknown option.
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

// A thread count of 0 is refused on its own, but with --help it is not reported. This holds for
// bad values only: the table above has --help refused beside an unknown option.
TEST(CommandLine, HelpWinsOverBadValues) {
  EXPECT_EQ(kind_of(parse({"--help", "--test-threads", "0"})), Kind::help);
  EXPECT_EQ(kind_of(parse({"-h"})), Kind::help);
}

// Filters may stand between options, and a value may follow its option or an equals sign, so
// --skip x and --skip=y add up to x and y. After "--" everything is a filter: "--exact" lands in
// the list and leaves the exact flag off. A leading plus is accepted, so "+2" gives 2.
TEST(CommandLine, ValuesFiltersAndFlags) {
  const Decision d = parse({"a", "--test-threads", "+2", "--skip", "x", "b", "--skip=y", "--", "--exact", "-"});
  ASSERT_EQ(kind_of(d), Kind::run) << message_of(d);
  EXPECT_EQ(d.options.threads, 2U);
  EXPECT_EQ(d.options.filters, (std::vector<std::string>{"a", "b", "--exact", "-"}));
  EXPECT_EQ(d.options.skip, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(d.options.exact);
}

TEST(CommandLine, QuietAndFormat) {
  EXPECT_EQ(parse({"-q"}).options.format, runner::Format::terse);
  // An explicit --format overrides the terse format that -q selects.
  EXPECT_EQ(parse({"-q", "--format", "pretty"}).options.format, runner::Format::pretty);
  // `-Z` comes after the option that needs it, so the gate must be judged once all arguments are
  // read.
  EXPECT_EQ(parse({"--format=json", "-Z", "unstable-options"}, Env{kUnstable}).options.format, runner::Format::json);
}

TEST(CommandLine, SettingsThatTheOptionsConsult) {
  EXPECT_TRUE(parse({}, Env{{{"TEST_NOCAPTURE", "1"}}}).options.no_capture);
  // The value matters, not mere presence: "0" leaves capturing on.
  EXPECT_FALSE(parse({}, Env{{{"TEST_NOCAPTURE", "0"}}}).options.no_capture);
  EXPECT_TRUE(parse({"--nocapture"}).options.no_capture);
  // Shuffle settings count only with unstable options accepted.
  EXPECT_FALSE(parse({}, Env{{{"TEST_SHUFFLE", "1"}}}).options.shuffle);
  // A seed alone turns shuffling on; TEST_SHUFFLE is deliberately absent from this map.
  Env env{{{"TEST_ALLOW_UNSTABLE", "1"}, {"TEST_SHUFFLE_SEED", "77"}}};
  const Decision d = parse({"-Z", "unstable-options"}, env);
  EXPECT_TRUE(d.options.shuffle);
  EXPECT_EQ(d.options.shuffle_seed, std::optional<std::uint64_t>(77));
  // The same bad input has two forms of refusal: from --shuffle-seed it is a usage error, from the
  // setting a failure report that names the variable.
  env.values["TEST_SHUFFLE_SEED"] = "seven";
  const Decision bad = parse({"-Z", "unstable-options"}, env);
  EXPECT_EQ(kind_of(bad), Kind::failure_report);
  EXPECT_EQ(message_of(bad), "TEST_SHUFFLE_SEED is `seven`, should be a number.");
}

TEST(CommandLine, ThreadsComeFromTheOptionThenTheSetting) {
  // The setting's "0" would be refused if it were read, so this also shows that the option keeps
  // it from being consulted.
  EXPECT_EQ(parse({"--test-threads", "3"}, Env{{{"TEST_THREADS", "0"}}}).options.threads, 3U);
  EXPECT_EQ(parse({}, Env{{{"TEST_THREADS", "+5"}}}).options.threads, 5U);
  EXPECT_GE(parse({}).options.threads, 1U);
  // The empty string is a set value and is refused like the others, not treated as if the variable
  // were missing.
  for (const char* bad : {"0", "x", ""}) {
    const Decision d = parse({}, Env{{{"TEST_THREADS", bad}}});
    EXPECT_EQ(kind_of(d), Kind::failure_report) << bad;
    EXPECT_EQ(message_of(d), std::string("TEST_THREADS is `") + bad + "`, should be a positive integer.");
  }
  // A listing runs nothing and does not read the setting.
  EXPECT_EQ(kind_of(parse({"--list"}, Env{{{"TEST_THREADS", "0"}}})), Kind::run);
  // The command line is refused before the setting is read.
  EXPECT_EQ(kind_of(parse({"--color", "purple"}, Env{{{"TEST_THREADS", "0"}}})), Kind::usage_error);
}

// The warning must survive in the Decision although the thread setting is refused afterwards. Its
// text also depends on where it goes: without a newline for standard output, with one in a
// listing, where it stays off standard output.
TEST(CommandLine, TheLogfileWarningGoesBeforeARefusedSetting) {
  const Decision console = parse({"--logfile", "x.log"}, Env{{{"TEST_THREADS", "0"}}});
  EXPECT_EQ(kind_of(console), Kind::failure_report);
  ASSERT_EQ(console.warnings.size(), 1U);
  EXPECT_TRUE(console.warnings[0].on_standard_output);
  EXPECT_EQ(console.warnings[0].text, "warning: `--logfile` is deprecated");
  const Decision listing = parse({"--list", "--logfile", "x.log"});
  ASSERT_EQ(listing.warnings.size(), 1U);
  EXPECT_FALSE(listing.warnings[0].on_standard_output);
  EXPECT_EQ(listing.warnings[0].text, "warning: `--logfile` is deprecated\n");
  // A refused command line says nothing before its error.
  EXPECT_TRUE(parse({"--logfile", "x.log", "--color", "purple"}).warnings.empty());
  EXPECT_TRUE(parse({}).warnings.empty());
}

TEST(CommandLine, ColourAsAskedAndNeverInAListing) {
  EXPECT_TRUE(parse({"--color", "always"}).options.color);
  // --list overrides even an explicit request for colour.
  EXPECT_FALSE(parse({"--color", "always", "--list"}).options.color);
  EXPECT_FALSE(parse({"--color", "never"}).options.color);
  EXPECT_FALSE(parse({"--color", "auto"}, Env{{{"NO_COLOR", "1"}}}).options.color);
}

struct ThresholdRow {
  std::string value;
  std::string message;  // empty: accepted
};

class TimeThresholds : public testing::TestWithParam<ThresholdRow> {};

// An accepted row is compared with the fixed pair 10 and 20, so another accepted value would need
// its own expectations here.
TEST_P(TimeThresholds, AreCheckedWhenTimesAreReported) {
  const Env env{{{"TEST_ALLOW_UNSTABLE", "1"}, {"TEST_TIME_INTEGRATION", GetParam().value}}};
  const Decision d = parse({"-Zunstable-options", "--report-time"}, env);
  if (GetParam().message.empty()) {
    // This must stop the case on a refusal, because the next lines dereference options.time.
    ASSERT_EQ(kind_of(d), Kind::run);
    EXPECT_EQ(d.options.time->integration.warn.count(), 10);
    EXPECT_EQ(d.options.time->integration.critical.count(), 20);
    EXPECT_FALSE(d.options.time->enforce);
  } else {
    EXPECT_EQ(kind_of(d), Kind::failure_report);
    EXPECT_EQ(message_of(d), GetParam().message);
  }
}

// The rows fail at successive stages: "10" lacks the second number, "10,x" has a part that is no
// number and only that part is quoted, and "30,20" parses but has its warning limit above the
// critical one.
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

// Either value is set and reason is empty, or value is unset and reason says why.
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

// The largest 64-bit value passes and the next one is refused, not wrapped. A lone "+" is a bad
// digit rather than an empty string, and leading blanks are not skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, Numbers,
    testing::Values(NumberRow{"42", 42, ""}, NumberRow{"+7", 7, ""}, NumberRow{"18446744073709551615", UINT64_MAX, ""},
                    NumberRow{"18446744073709551616", std::nullopt, "number too large to fit in target type"},
                    NumberRow{"", std::nullopt, "cannot parse integer from empty string"},
                    NumberRow{"+", std::nullopt, "invalid digit found in string"},
                    NumberRow{"-1", std::nullopt, "invalid digit found in string"},
                    NumberRow{" 1", std::nullopt, "invalid digit found in string"}));

// The whole text is compared, so a change of wording in the help needs the same change in the
// golden file.
TEST(Help, MatchesTheGoldenText) {
  const auto golden = std::filesystem::path(test_paths::source_dir) / "tests" / "unit" / "golden" / "help.txt";
  EXPECT_EQ(runner::help_text("handoff_integration"), file_text(golden));
}

TEST(Help, RowsStayWithinTheirColumns) {
  std::istringstream lines(runner::help_text("p"));
  std::string line;
  bool in_options = false;
  while (std::getline(lines, line)) {
    if (line == "Options:") {
      in_options = true;
    } else if (line.empty()) {
      // A blank line closes the section, so later paragraphs are not held to the column width.
      in_options = false;
    } else if (in_options && line.size() > 24) {
      // Descriptions start at column 24 and may take 54 characters: a line of 78 passes, one of 79
      // fails. Shorter lines are skipped above, which also keeps the unsigned subtraction from
      // wrapping.
      EXPECT_LE(line.size() - 24, 54U) << line;
    }
  }
  // The parser accepts --nocapture, as tested above, but the help must not mention it.
  EXPECT_LACKS(runner::help_text("p"), "nocapture");
}

}  // namespace

namespace {

// The settings' table reads each value as its row says, and every refusal
// names the setting that was refused.
TEST(Settings, EachRowReadsItsKindOfValue) {
  // The loop follows the table, so a new row is covered at once; a new kind of value needs its own
  // case in the switch.
  for (const runner::SettingRow& row : runner::kSettings) {
    const Env unset;
    const auto absent = runner::read_setting(unset.lookup(), row.id);
    EXPECT_FALSE(absent.on || absent.number || absent.thresholds || absent.refusal) << row.name;
    // One value tells the kinds apart: "0" turns a switch off, counts as present, is refused as a
    // thread count, is a valid seed, and is one number too few for thresholds.
    const Env zero{{{row.name, "0"}}};
    const auto read = runner::read_setting(zero.lookup(), row.id);
    switch (row.value) {
      case runner::SettingValue::switch_on: EXPECT_FALSE(read.on) << row.name; break;
      case runner::SettingValue::present: EXPECT_TRUE(read.on) << row.name; break;
      case runner::SettingValue::positive_count:
        EXPECT_EQ(read.refusal, std::string(row.name) + " is `0`, should be a positive integer.");
        break;
      case runner::SettingValue::seed: EXPECT_EQ(read.number, 0U) << row.name; break;
      case runner::SettingValue::thresholds:
        EXPECT_EQ(read.refusal, "Duration variable " + std::string(row.name) +
                                    " expected to have 2 numbers separated by comma, but got 0");
        break;
    }
  }
}

// The help's "Settings:" paragraph names every setting of the table.
TEST(Settings, TheHelpNamesEachOne) {
  const std::string help = runner::help_text("suite");
  // The newline in the search text ties the match to the start of a line, and adding 1 drops it
  // again. The paragraph runs to the end of the help, so names mentioned earlier do not count.
  const std::string paragraph = help.substr(help.rfind("\nSettings: ") + 1);
  for (const runner::SettingRow& row : runner::kSettings) EXPECT_CONTAINS(paragraph, row.name);
}

}  // namespace
