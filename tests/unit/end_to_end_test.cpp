// The runner end to end: the demo suite and the real handoff_integration,
// started as programs with arguments and settings, judged by their output.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "program_run.hpp"
#include "registry_totals.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"
#include "text_checks.hpp"
#include "tool_exe_path.hpp"

namespace fs = std::filesystem;

namespace {

platform::Completed run(const char* program, std::vector<std::string> args, program_run::Settings env = {}) {
  // Fixed settings, whatever the calling shell has.
  return program_run::run_or_empty(
      {.program = program, .args = std::move(args), .settings = program_run::with(program_run::plain_reports(), env)});
}

platform::Completed demo(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
  return run(test_paths::demo_suite, std::move(args), std::move(env));
}

platform::Completed suite(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
  return run(test_paths::suite, std::move(args), std::move(env));
}

std::string without_time(std::string text) {
  return std::regex_replace(text, std::regex(R"(finished in \d+\.\d\ds)"), "finished in Ts");
}

TEST(Runner, OneThreadInOrderWithFailureSection) {
  const auto done = demo({"--test-threads", "1", "passes", "fails_check", "prints_then_passes"});
  EXPECT_EQ(done.exit_code, 101);
  const std::regex report(
      "\nfailures:\n\n---- fails_check stdout ----\n\nthread 'fails_check' \\(\\d+\\) panicked at "
      "tests.demo.demo_suite\\.cpp:\\d+:\\d+:\nassertion `left == right` failed\n  left: 2\n right: 3\n"
      "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n\n"
      "\nfailures:\n    fails_check\n");
  const std::string out = without_time(done.out);
  EXPECT_EQ(out.substr(0, out.find("\nfailures:")),
            "\nrunning 3 tests\ntest fails_check ... FAILED\ntest passes ... ok\ntest prints_then_passes ... ok\n");
  EXPECT_TRUE(std::regex_search(out, report)) << out;
  EXPECT_CONTAINS(out,
                  "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 6 filtered out; finished in "
                  "Ts\n\n")
      << out;
  // A passing case's output is not shown without --show-output.
  EXPECT_LACKS(out, "from a passing case");
}

TEST(Runner, BacktraceHintOnlyAfterTheFirstReport) {
  const auto done = demo({"fails_check", "prints_then_fails", "throws_exception"});
  EXPECT_EQ(done.exit_code, 101);
  const std::string hint = "note: run with `TEST_BACKTRACE=1`";
  const auto first = done.out.find(hint);
  ASSERT_NE(first, std::string::npos) << done.out;
  EXPECT_EQ(done.out.find(hint, first + 1), std::string::npos) << done.out;
  EXPECT_CONTAINS(done.out, "before the failure\n");
  EXPECT_CONTAINS(done.out, "uncaught exception: plain exception");
}

TEST(Runner, ShowOutputListsSuccesses) {
  const auto done = demo({"--show-output", "prints_then_passes", "passes"});
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_CONTAINS(done.out,
                  "\nsuccesses:\n\n---- prints_then_passes stdout ----\nout line from a passing case\nerr "
                  "line from a passing case\n\n\nsuccesses:\n    passes\n    prints_then_passes\n")
      << done.out;
}

TEST(Runner, FailFastStartsNothingAfterAFailure) {
  const auto done = demo({"-Zunstable-options", "--fail-fast", "--test-threads=1"}, {{"TEST_ALLOW_UNSTABLE", "1"}});
  EXPECT_EQ(done.exit_code, 101);
  EXPECT_CONTAINS(done.out,
                  "running 9 tests\ntest double_failure ... ignored, ends the process\ntest fails_check ... FAILED\n")
      << done.out;
  EXPECT_LACKS(done.out, "test passes") << done.out;
  EXPECT_CONTAINS(done.out, "0 passed; 1 failed; 1 ignored");
}

TEST(Runner, ThreadCountSettingIsChecked) {
  for (const char* value : {"0", "four", ""}) {
    const auto done = demo({"passes"}, {{"TEST_THREADS", value}});
    EXPECT_EQ(done.exit_code, 101);
    EXPECT_EQ(done.out, "");
    EXPECT_CONTAINS(done.err, std::string("TEST_THREADS is `") + value + "`, should be a positive integer.")
        << done.err;
  }
  // --test-threads wins; the setting is not read.
  EXPECT_EQ(demo({"passes", "--test-threads", "2"}, {{"TEST_THREADS", "0"}}).exit_code, 0);
}

TEST(Runner, EnsureTimeFailsSlowCases) {
  const auto done = demo({"-Zunstable-options", "--ensure-time", "slow", "passes"},
                         {{"TEST_ALLOW_UNSTABLE", "1"}, {"TEST_TIME_INTEGRATION", "10,100"}, {"DEMO_SLOW_MS", "300"}});
  EXPECT_EQ(done.exit_code, 101);
  EXPECT_TRUE(std::regex_search(done.out, std::regex(R"(test slow \.\.\. FAILED \(time limit exceeded\) <0\.\d{3}s>)")))
      << done.out;
  EXPECT_CONTAINS(done.out, "\nfailures (time limit exceeded):\n");
  EXPECT_TRUE(std::regex_search(done.out, std::regex(R"(test passes \.\.\. ok <0\.\d{3}s>)"))) << done.out;
}

TEST(Runner, BacktraceWhenAskedFor) {
  const auto done = demo({"fails_check"}, {{"TEST_BACKTRACE", "1"}});
  EXPECT_CONTAINS(done.out, "stack backtrace:\n") << done.out;
  EXPECT_LACKS(done.out, "note: run with");
}

TEST(Runner, ShuffleSeedIsReportedAndRepeatsTheOrder) {
  const std::vector<std::string> args = {
      "-Zunstable-options", "--shuffle-seed", "42", "--test-threads", "1", "--skip", "slow"};
  const auto first = demo(args, {{"TEST_ALLOW_UNSTABLE", "1"}});
  EXPECT_CONTAINS(first.out, "running 8 tests (shuffle seed: 42)\n") << first.out;
  const auto second = demo(args, {{"TEST_ALLOW_UNSTABLE", "1"}});
  EXPECT_EQ(without_time(first.out).substr(0, 200), without_time(second.out).substr(0, 200));
}

TEST(Runner, BenchAloneRunsNothing) {
  const auto done = demo({"--bench"});
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_CONTAINS(done.out, "test ignored_with_reason ... ignored, not today\n");
  EXPECT_CONTAINS(done.out, "0 passed; 0 failed; 9 ignored") << done.out;
}

TEST(Runner, FailFastDoesNotWaitForAbandonedCases) {
  const auto started = std::chrono::steady_clock::now();
  const auto done = demo({"-Zunstable-options", "--fail-fast", "--test-threads", "2", "slow", "fails_check"},
                         {{"TEST_ALLOW_UNSTABLE", "1"}, {"DEMO_SLOW_MS", "60000"}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(done.exit_code, 101);
  EXPECT_CONTAINS(done.out, "test fails_check ... FAILED\n") << done.out;
}

// The report reaches standard output as each event happens, not when the run
// ends: stopped while its one case runs, a run has shown the case's name. (A
// pipe's bytes left in a buffer of the C runtime would show nothing.)
TEST(Runner, ReportShowsEachEventWhileTheRunGoesOn) {
  auto done =
      program_run::run({.program = test_paths::demo_suite,
                        .args = {"--test-threads", "1", "--exact", "slow"},
                        .settings = program_run::with(program_run::plain_reports(), {{"DEMO_SLOW_MS", "60000"}}),
                        .time_limit = std::chrono::seconds(8)});
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_TRUE(done->timed_out);
  EXPECT_EQ(done->out, "\nrunning 1 test\ntest slow ... ");
}

TEST(Runner, LogFileThatCannotBeCreated) {
  const auto done = demo({"--logfile", "/nonexistent-dir/sub/x.log", "passes"});
  EXPECT_EQ(done.exit_code, 101);
  EXPECT_CONTAINS(done.err, "error: io error when listing tests: cannot create log file /nonexistent-dir/sub/x.log")
      << done.err;
}

TEST(Runner, FailureDuringAFailureEndsTheProcessButKeepsTheOutput) {
  const auto done = demo({"--ignored", "--exact", "double_failure"});
  EXPECT_NE(done.exit_code, 0);
  EXPECT_NE(done.exit_code, 101);
  EXPECT_CONTAINS(done.out, "output before the double failure\n") << done.out;
  EXPECT_CONTAINS(done.out, "first failure") << done.out;
  EXPECT_CONTAINS(done.err, "thread 'double_failure' failed while handling a failure") << done.err;
}

TEST(Suite, ListsItsCases) {
  const auto done = suite({"--list"});
  EXPECT_EQ(done.exit_code, 0);
  std::istringstream lines(done.out);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line) && !line.empty()) {
    EXPECT_TRUE(line.size() > 6 && line.substr(line.size() - 6) == ": test") << line;
    ++count;
  }
  const auto totals = registry_totals::totals();
  EXPECT_EQ(count, totals.all);
  std::getline(lines, line);
  EXPECT_EQ(line, fmt::format("{} tests, 0 benchmarks", totals.all));
  EXPECT_EQ(suite({"--list", "--ignored"}).out,
            "chain_root_still_uses_stdio_relay: test\ncontract_wrapped_poll_without_manifest_pulses: test\n\n"
            "2 tests, 0 benchmarks\n");
}

TEST(Suite, UsageErrorsGoToStandardError) {
  const auto done = suite({"--ignored", "--include-ignored"});
  EXPECT_EQ(done.exit_code, 101);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "error: the options --include-ignored and --ignored are mutually exclusive\n");
}

TEST(Suite, RunsOnlyTheIgnoredCases) {
  const auto done = suite({"--ignored"});
  EXPECT_EQ(done.exit_code, 0) << done.out;
  EXPECT_CONTAINS(done.out, "test chain_root_still_uses_stdio_relay ... ok\n");
  EXPECT_CONTAINS(done.out, "test contract_wrapped_poll_without_manifest_pulses ... ok\n");
  const auto totals = registry_totals::totals();
  EXPECT_CONTAINS(
      done.out, fmt::format("2 passed; 0 failed; 0 ignored; 0 measured; {} filtered out", totals.all - totals.ignored));
}

TEST(Suite, FullRunPassesAndLeavesNoSandbox) {
  // A temporary directory of the run's own, so that nothing else's files count.
  const TempDir temp;
  const std::string dir = platform::path_to_utf8(temp.path());
  const auto done = suite({}, {{"TMPDIR", dir}, {"TMP", dir}, {"TEMP", dir}});
  EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
  const auto totals = registry_totals::totals();
  EXPECT_CONTAINS(done.out, fmt::format("\ntest result: ok. {} passed; 0 failed; {} ignored; 0 measured; 0 filtered "
                                        "out; finished in ",
                                        totals.all - totals.ignored, totals.ignored))
      << done.out;
  EXPECT_CONTAINS(done.out,
                  "test chain_root_still_uses_stdio_relay ... ignored, negative-control: long-running "
                  "subprocess fixture deferred; positive assertion in "
                  "handoff_child_defers_via_sentinel_exit_code\n");
  EXPECT_TRUE(fs::is_empty(temp.path())) << "sandboxes left in " << dir;

  // The run did use that directory: where it does not exist, a case ends with
  // the setup-failure text.
  const std::string missing = platform::path_to_utf8(temp.path() / "missing");
  const auto failed = suite({"--exact", "handoff_none_when_manifest_missing_passes_through"},
                            {{"TMPDIR", missing}, {"TMP", missing}, {"TEMP", missing}});
  EXPECT_EQ(failed.exit_code, 101);
  EXPECT_CONTAINS(failed.out, "a setup step failed where success was required: ") << failed.out;
  // The error names the directory that was tried, and the report points at
  // the case that asked for the sandbox, not at the fixture.
  EXPECT_CONTAINS(failed.out, missing) << failed.out;
  EXPECT_TRUE(std::regex_search(failed.out, std::regex(R"(panicked at tests.handoff_integration.cases\.cpp:\d+:\d+:)")))
      << failed.out;
}

// Temporary directories that users really have: under a user name with
// blanks and letters outside ASCII, and one deep enough that the sandboxes'
// paths pass the 260 characters of Windows' MAX_PATH. The tool, too, may lie
// under such a name, and so may the log. Every case passes, nothing stays.
TEST(Suite, PassesUnderUnusualPathsAndLeavesNothing) {
  const TempDir scratch;
  const fs::path user = scratch.path() / platform::path_from_utf8("Users/Jos\u00E9 \u00D1");
  const fs::path spaced = user / "AppData" / "Local" / "Temp";
  const std::size_t base = platform::path_to_utf8(scratch.path()).size();
  const fs::path deep = scratch.path() / ("deep-" + std::string(225 - base - 6, 'd'));
  const fs::path tool_dir = user / platform::path_from_utf8("\u00E9t\u00E9 \u65E5\u672C");
  const fs::path bundled = platform::path_from_utf8(handoff_integration::tool_exe_path());
  const fs::path tool = tool_dir / bundled.filename();
  const fs::path log = user / "run log.txt";
  for (const fs::path& dir : {spaced, deep, tool_dir}) fs::create_directories(dir);
  const auto copied = platform::copy_executable(bundled, tool);
  ASSERT_TRUE(copied.ok()) << copied.error().describe();

  // Every case under the deep one, the contract cases with their listed
  // variants (the generated worlds draw paths long enough of their own, and
  // past MAX_PATH already the stand-in under Wine cannot list a listener
  // there); under the other, the contract cases add nothing: they vary the
  // home's path themselves.
  const std::vector<std::string> all;
  const std::vector<std::string> named = {"--skip", "contract_"};
  for (const auto& [temp, filter] : {std::pair{deep, all}, std::pair{spaced, named}}) {
    const std::string dir = platform::path_to_utf8(temp);
    std::vector<std::string> args = {"--logfile", platform::path_to_utf8(log)};
    args.insert(args.end(), filter.begin(), filter.end());
    const auto done = suite(args, {{"TMPDIR", dir},
                                   {"TMP", dir},
                                   {"TEMP", dir},
                                   {"TOOL_EXE_PATH", platform::path_to_utf8(tool)},
                                   {"CONTRACT_WORLDS", "0"}});
    EXPECT_EQ(done.exit_code, 0) << dir << "\n" << done.out << done.err;
    EXPECT_CONTAINS(done.out, "test result: ok. ") << dir;
    EXPECT_CONTAINS(done.out, " passed; 0 failed; ") << dir;
    EXPECT_EQ(done.err, "") << dir;
    EXPECT_CONTAINS(file_text(log), "ok extract_from_valid_manifest\n") << dir;
    EXPECT_TRUE(fs::is_empty(temp)) << "left in " << dir;
  }
}

// Inside a job object, as CI services start builds: kill on close, no
// breakaway. Each tool run's own job nests inside it, and when the suite has
// ended nothing of it is left in the job.
TEST(Suite, PassesInsideAJobThatForbidsBreakawayAndLeavesNothing) {
  if (!platform::kIsWindows) GTEST_SKIP() << "job objects are Windows'";
  const TempDir temp;
  const std::string dir = platform::path_to_utf8(temp.path());
  const auto done =
      run(test_paths::probe, {"in-job", test_paths::suite, "--skip", "contract_"}, {{"TMP", dir}, {"TEMP", dir}});
  EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
  const auto totals = registry_totals::totals();
  EXPECT_CONTAINS(done.out, fmt::format("test result: ok. {} passed; 0 failed; {} ignored;",
                                        totals.named - totals.named_ignored, totals.named_ignored));
  EXPECT_EQ(done.err, "job: 0 active\n");
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(Suite, JsonLinesParse) {
  const auto done =
      suite({"--format", "json", "-Z", "unstable-options", "extract", "is_same"}, {{"TEST_ALLOW_UNSTABLE", "1"}});
  EXPECT_EQ(done.exit_code, 0);
  std::istringstream lines(done.out);
  std::string line;
  std::vector<nlohmann::json> events;
  while (std::getline(lines, line)) events.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(events.size(), 10U);
  EXPECT_EQ(events.front()["test_count"], 4);
  EXPECT_EQ(events.back()["event"], "ok");
  EXPECT_EQ(events.back()["passed"], 4);
  EXPECT_EQ(events.back()["filtered_out"], registry_totals::totals().all - 4);
  EXPECT_TRUE(events.back().contains("exec_time"));
}

TEST(Suite, EveryToolCaseNamesItsRunWhenTheToolIsMissing) {
  const auto done = run(test_paths::missing_tool_suite, {"--format", "json", "-Z", "unstable-options"},
                        {{"TEST_ALLOW_UNSTABLE", "1"}});
  EXPECT_EQ(done.exit_code, 101);
  // The message of each failed case: the line after "panicked at {place}:".
  std::map<std::string, std::string> messages;
  std::istringstream lines(done.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto event = nlohmann::json::parse(line);
    if (event["type"] != "test" || event["event"] != "failed") continue;
    const std::string output = event["stdout"];
    const auto start = output.find(":\n", output.find(" panicked at "));
    messages[event["name"]] = output.substr(start + 2, output.find('\n', start + 2) - start - 2);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      // A contract case names its rule and the first variant that failed.
      {"contract_duplicate_when_registration_is_live",
       "a poll of a listener registered by a live process; variant 'no manifest' failed: failed to run quib poll: "},
      {"contract_guard_stops_every_hand_over",
       "the guard with a hand-over pending; variant 'the plain setting' failed: failed to run quib --help: "},
      {"contract_handoff_child_defers_with_42",
       "a handoff child under the guard with a hand-over pending; variant 'the plain setting' failed: failed to "
       "run quib poll: "},
      {"contract_handoff_child_skips_the_duplicate_guard",
       "a handoff child polling a live listener; variant 'no manifest' failed: failed to run quib poll: "},
      {"contract_list_passes_through_without_a_hand_over",
       "list with no hand-over pending; variant 'no manifest' failed: failed to run quib list: "},
      // The recorder is linked under the tool's name; the tool itself is missing.
      {"contract_trampoline_runs_installed_copy",
       "a hand-over pending, none of the control variables; variant 'the plain setting' failed: failed to run quib "
       "whoami: "},
      {"contract_wrapped_run_defers_with_2",
       "a wrapped poll under the guard with a hand-over pending; variant 'the plain setting' failed: failed to run "
       "quib poll: "},
      {"handoff_child_defers_via_sentinel_exit_code", "failed to copy test binary: "},
      {"handoff_child_does_not_wipe_inbox", "failed to run quib poll: "},
      {"handoff_child_env_bypasses_duplicate_guard", "failed to run control quib poll: "},
      {"handoff_none_when_installpath_has_no_binary", "failed to run quib list: "},
      // This case looks for the tool itself before it runs it.
      {"handoff_none_when_installpath_points_to_same_binary", "expected quib.exe in install_dir for this test"},
      {"handoff_none_when_manifest_malformed_passes_through", "failed to run quib list: "},
      {"handoff_none_when_manifest_missing_passes_through", "failed to run quib list: "},
      {"handoff_none_when_zarn_mokett_missing", "failed to run quib list: "},
      {"trampoline_forwards_to_new_binary", "failed to copy test binary: "},
      {"trampoline_guard_breaks_infinite_loop", "failed to copy test binary: "},
      {"under_wrapper_env_causes_exit_2_and_defer_tag", "failed to copy test binary: "},
      {"under_wrapper_env_without_handoff_polls_normally", "failed to run quib poll: "},
  };
  EXPECT_EQ(messages.size(), expected.size()) << done.out;
  for (const auto& [name, prefix] : expected) {
    EXPECT_EQ(messages[name].substr(0, prefix.size()), prefix) << name << ": " << messages[name];
    if (prefix.ends_with(": ")) {
      EXPECT_GT(messages[name].size(), prefix.size()) << name << ": the error follows";
    }
  }
}

TEST(Suite, ToolChosenForOneRun) {
  const std::string one = "handoff_none_when_manifest_missing_passes_through";
  // The bundled tool through the setting: the run passes and the help names it.
  const std::string bundled = handoff_integration::tool_exe_path();
  EXPECT_EQ(suite({"--exact", one}, {{"TOOL_EXE_PATH", bundled}}).exit_code, 0);
  const auto help = suite({"--help"}, {{"TOOL_EXE_PATH", bundled}});
  EXPECT_CONTAINS(help.out, "\nThe quib that a run judges (from TOOL_EXE_PATH):\n  " + bundled + "\n") << help.out;
  // Another program is really the one judged: the probe is no quib.
  const auto other = suite({"--exact", one}, {{"TOOL_EXE_PATH", test_paths::probe}});
  EXPECT_EQ(other.exit_code, 101) << other.out;
  // No executable there: the run stops before any case.
  const std::string missing = bundled + "-missing";
  const auto refused = suite({}, {{"TOOL_EXE_PATH", missing}});
  EXPECT_EQ(refused.exit_code, 101);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: TOOL_EXE_PATH names no executable file: " + missing + "\n");
  // The command line comes first: help, listings and a wrong option examine no tool.
  const auto help_anyway = suite({"--help"}, {{"TOOL_EXE_PATH", missing}});
  EXPECT_EQ(help_anyway.exit_code, 0) << help_anyway.err;
  EXPECT_CONTAINS(help_anyway.out, "  " + missing + "\nTOOL_EXE_PATH names no executable file: a run would stop");
  const auto list_anyway = suite({"--list"}, {{"TOOL_EXE_PATH", missing}});
  EXPECT_EQ(list_anyway.exit_code, 0) << list_anyway.err;
  EXPECT_CONTAINS(list_anyway.out, one + ": test\n");
  const auto variants_anyway = suite({}, {{"TOOL_EXE_PATH", missing}, {"CONTRACT_LIST_VARIANTS", "1"}});
  EXPECT_EQ(variants_anyway.exit_code, 0) << variants_anyway.err;
  EXPECT_CONTAINS(variants_anyway.out, "contract_trampoline_runs_installed_copy: ");
  const auto wrong_option = suite({"--frobnicate"}, {{"TOOL_EXE_PATH", missing}});
  EXPECT_EQ(wrong_option.exit_code, 101);
  EXPECT_LACKS(wrong_option.err, "TOOL_EXE_PATH");
  EXPECT_CONTAINS(wrong_option.err, "frobnicate");
  // Empty counts as unset: the built-in tool.
  EXPECT_EQ(suite({"--exact", one}, {{"TOOL_EXE_PATH", ""}}).exit_code, 0);
}

TEST(Suite, CopiedAnywhereItJudgesTheStandInBesideIt) {
  // The suite with its recorder and stand-in, as an unpacked archive holds
  // them, in a directory whose path holds a blank and non-ASCII letters.
  const TempDir dir;
  const fs::path place = dir.path() / platform::path_from_utf8("unpacked here, déjà");
  fs::create_directories(place);
  const fs::path built = platform::path_from_utf8(test_paths::suite).parent_path();
  for (const char* name : {"handoff_integration", "quib", "quib_recorder"}) {
    const std::string file = name + std::string(platform::kExecutableSuffix);
    ASSERT_TRUE(platform::copy_executable(built / file, place / file).ok()) << file;
  }
  const std::string suite_copy = platform::path_to_utf8(place / "handoff_integration") + platform::kExecutableSuffix;
  const std::string tool_copy = platform::path_to_utf8(place / "quib") + platform::kExecutableSuffix;
  const auto help = run(suite_copy.c_str(), {"--help"});
  EXPECT_CONTAINS(help.out, "\nThe quib that a run judges (bundled with this suite):\n  " + tool_copy + "\n");
  // A tool case and the contract case that installs the recorder pass.
  const auto done = run(suite_copy.c_str(), {"--exact", "handoff_none_when_manifest_missing_passes_through",
                                             "contract_trampoline_runs_installed_copy"});
  EXPECT_EQ(done.exit_code, 0) << done.out;
  EXPECT_CONTAINS(done.out, "test result: ok. 2 passed;");
  // Without its recorder the copy names what is missing: the case that
  // needs it fails, and the case that does not passes.
  fs::remove(place / (std::string("quib_recorder") + platform::kExecutableSuffix));
  const auto without = run(suite_copy.c_str(), {"--exact", "handoff_none_when_manifest_missing_passes_through",
                                                "contract_trampoline_runs_installed_copy"});
  EXPECT_EQ(without.exit_code, 101);
  EXPECT_CONTAINS(without.out, "test result: FAILED. 1 passed; 1 failed;");
  EXPECT_CONTAINS(without.out, platform::path_to_utf8(place / "quib_recorder"));
}

TEST(Suite, LogFile) {
  const TempDir dir;
  const fs::path log = dir.path() / "out.log";
  const auto done = suite({"--logfile", platform::path_to_utf8(log), "extract_from_valid_manifest"});
  EXPECT_EQ(done.exit_code, 0);
  // The warning has no line break of its own: the report's empty first line ends it.
  EXPECT_EQ(done.out.rfind("warning: `--logfile` is deprecated\nrunning 1 test\n", 0), 0U) << done.out;
  EXPECT_EQ(file_text(log), "ok extract_from_valid_manifest\n");

  // A listing logs each listed case.
  const fs::path listed = dir.path() / "listed.log";
  EXPECT_EQ(suite({"--list", "--logfile", platform::path_to_utf8(listed), "extract_from"}).exit_code, 0);
  EXPECT_EQ(file_text(listed), "test extract_from_missing_plugin\ntest extract_from_valid_manifest\n");
}

}  // namespace
