// Contract cases walk their variants on threads of their own: a failed check
// there is held back and named, every variant runs, other errors reach the case.
#include "variants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "capture.hpp"
#include "platform/system.hpp"
#include "runner/check.hpp"

namespace {

using handoff_integration::ContractRule;
using handoff_integration::Variant;
using handoff_integration::walk_variants;
using handoff_integration::WalkSettings;

// Fills the variants slot of kRule and of an empty case in the listing test. The walks below never
// call it here: each hands its own vector of variants to walk_variants.
std::vector<Variant> no_variants() { return {}; }

// Both texts show up in expected output: "the rule" opens each failure report, and "contract_case"
// is the name that the rerun lines pass after --exact. Changing either means changing those
// strings too.
constexpr ContractRule kRule{"contract_case", "the rule", no_variants};

// What `body` wrote through the capture while it ran, and whether it ended
// the case.
struct Written {
  std::string output;
  bool failed = false;
};

// Runs the body with a sink on a local buffer and turns a CaseFailure into the failed flag, so a
// test can look at a failing case without failing itself. Any other exception passes through to
// the caller, and then no Written is returned.
Written written_by(const std::function<void()>& body) {
  runner::capture::install();
  runner::capture::CaptureBuffer output;
  Written w;
  {
    // The inner block ends the sink before the buffer is taken, so nothing is still writing to the
    // buffer when its text is moved into the result. The sink also ends when the body throws
    // something that is not caught here.
    const runner::capture::ScopedSink sink(&output);
    try {
      body();
    } catch (const runner::CaseFailure&) {
      w.failed = true;
    }
  }
  w.output = output.take();
  return w;
}

TEST(CatchFailure, HoldsTheMessageAndPlaceBackAndIsUndoneAfterwards) {
  std::optional<runner::CaughtFailure> caught;
  // The expected line is counted from this one, so the statement with the failing check must stay
  // directly below and on a single line. A line put between them, even a comment, breaks the
  // comparison with place.line.
  const unsigned line = __LINE__ + 1;
  const Written held = written_by([&] { caught = runner::catch_failure([] { runner::check(false, "boom"); }); });
  EXPECT_FALSE(held.failed);
  EXPECT_EQ(held.output, "");
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "boom");
  EXPECT_EQ(caught->place.line, line);
  // A check that holds leaves nothing to catch, so the optional comes back empty.
  EXPECT_FALSE(runner::catch_failure([] { runner::check(true, "never"); }).has_value());
  // Outside it a failed check reports and ends the case again.
  const Written after = written_by([] { runner::check(false, "reported"); });
  EXPECT_TRUE(after.failed);
  EXPECT_NE(after.output.find("\nreported\n"), std::string::npos) << after.output;
}

TEST(WalkVariants, RunsEveryVariantAndNamesEachFailureInTableOrder) {
  // Atomic because the variants run on threads other than the test's own and all of them add to
  // it.
  std::atomic<int> ran{0};
  std::vector<Variant> variants;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value, since the loop variable is gone by the time the walk runs
    // the body; only the counter, which outlives the walk, is captured by reference.
    variants.push_back({fmt::format("v{}", i), "input", [i, &ran] {
                          ++ran;
                          // Fails for 3, 10 and 17, the numbers below 20 that leave 3 when divided
                          // by 7. The report therefore has one first failure, v3, and two more.
                          // All 20 bodies still count themselves, because the count goes up before
                          // the check.
                          runner::check(i % 7 != 3, runner::failure_text("bad {}", i));
                        }});
  }
  const Written w = written_by([&] { walk_variants(kRule, variants, WalkSettings{}); });
  EXPECT_EQ(ran.load(), 20);
  EXPECT_TRUE(w.failed);
  // The first in full, every other one in a line of its own.
  EXPECT_NE(w.output.find(":\nthe rule; variant 'v3' failed: bad 3\n\n2 more variants failed too (each reruns alone "
                          "with its name in CONTRACT_VARIANTS; CONTRACT_ALL_FAILURES=1 shows each in full):\n"
                          "  'v10': bad 10\n  'v17': bad 17\n"),
            std::string::npos)
      << w.output;
  // One report, at the place of the first failed variant's check.
  EXPECT_EQ(w.output.find("panicked at"), w.output.rfind("panicked at")) << w.output;
  EXPECT_NE(w.output.find("variants_test.cpp:"), std::string::npos) << w.output;
  // Every failure in full, when asked for.
  WalkSettings all;
  // Now the later failures get paragraphs of their own in place of the indented list, and the hint
  // about the settings is gone.
  all.all_failures = true;
  const Written full = written_by([&] { walk_variants(kRule, variants, all); });
  EXPECT_NE(full.output.find(":\nthe rule; variant 'v3' failed: bad 3\n\nvariant 'v10' failed too: bad 10\n\n"
                             "variant 'v17' failed too: bad 17\n"),
            std::string::npos)
      << full.output;
}

// The first failure keeps its whole message, second line included. Each later one is cut at its
// first line break, and a line that is still too long is cut after 4096 bytes with the rest
// counted: 10000 - 4096 = 5904.
TEST(WalkVariants, OtherFailuresShowTheirFirstLineCutWhereHuge) {
  const std::vector<Variant> variants = {
      {"first", "input", [] { runner::check(false, "bad first\nsecond line"); }},
      {"long", "input", [] { runner::check(false, runner::failure_text("{}\nnever shown", std::string(10000, 'x'))); }},
      {"lines", "input", [] { runner::check(false, "only this\nnot this"); }},
  };
  const Written w = written_by([&] { walk_variants(kRule, variants, WalkSettings{}); });
  EXPECT_NE(w.output.find("failed: bad first\nsecond line\n"), std::string::npos) << w.output;
  EXPECT_NE(w.output.find("  'long': " + std::string(4096, 'x') + " [... 5904 more bytes]\n  'lines': only this\n"),
            std::string::npos)
      << w.output;
  // The text after the line break must not come back through the count or in any other part of the
  // report.
  EXPECT_EQ(w.output.find("never shown"), std::string::npos);
  EXPECT_EQ(w.output.find("not this"), std::string::npos);
}

TEST(WalkVariants, RunsOneAtATimeWhenAskedAndStopsOnceARunReachedTheBound) {
  std::atomic<int> at_once{0};
  std::atomic<int> most{0};
  std::vector<Variant> variants;
  for (int i = 0; i < 12; ++i) {
    variants.push_back({fmt::format("v{}", i), "input", [&] {
                          const int now = ++at_once;
                          most = std::max(most.load(), now);
                          // Keeps each body busy for a moment, so that a second variant started
                          // too early would overlap with it and raise the count above 1.
                          std::this_thread::sleep_for(std::chrono::milliseconds(2));
                          --at_once;
                        }});
  }
  WalkSettings one;
  // This setting also serves the second half of the test. With one variant at a time nothing else
  // is under way when the first one reports the bound, which makes the number of variants run
  // exact.
  one.at_once = 1;
  (void)written_by([&] { walk_variants(kRule, variants, one); });
  EXPECT_EQ(most.load(), 1);

  std::atomic<int> ran{0};
  std::vector<Variant> hanging;
  for (int i = 0; i < 12; ++i) {
    hanging.push_back({fmt::format("h{}", i), "input", [&] {
                         ++ran;
                         // Stands in for a tool run that was stopped at its time limit: the body
                         // sets the flag on the trace of the variant it belongs to, then fails as
                         // such a run would. No real waiting is needed.
                         handoff_integration::current_variant_trace()->reached_bound = true;
                         runner::check(false, "stopped at the bound");
                       }});
  }
  const Written w = written_by([&] { walk_variants(kRule, hanging, one); });
  // Of the 12 variants only h0 runs. The flag it leaves keeps the other 11 from starting, and the
  // report gives their number, so that they do not pass for variants that held.
  EXPECT_EQ(ran.load(), 1);
  EXPECT_NE(w.output.find("11 variants were not run: with TOOL_TIME_LIMIT set, a run was stopped at a time limit"),
            std::string::npos)
      << w.output;
}

TEST(WalkVariants, WalksTogetherRunTwiceTheVariantsOfOneAtMost) {
  // Six cases walk at once, each up to two variants at a time: all of them
  // together never run more than four.
  std::atomic<int> at_once{0};
  std::atomic<int> most{0};
  std::vector<Variant> variants;
  for (int i = 0; i < 10; ++i) {
    variants.push_back({fmt::format("v{}", i), "input", [&] {
                          const int now = ++at_once;
                          int seen = most.load();
                          // Raises the maximum without losing an update from another thread. When
                          // the exchange fails, seen is reloaded with the current value, and the
                          // loop ends once that value is at least as high as now.
                          while (now > seen && !most.compare_exchange_weak(seen, now)) {
                          }
                          // Without this pause the bodies would be over too quickly to overlap,
                          // and the lower limit of 3 below would say little.
                          std::this_thread::sleep_for(std::chrono::milliseconds(3));
                          --at_once;
                        }});
  }
  WalkSettings two;
  // Separate limits would allow 6 * 2 = 12 variants at once. The limit of 4 checked below is twice
  // this setting, so the walks have to share one count between them.
  two.at_once = 2;
  std::vector<std::thread> cases;
  for (int c = 0; c < 6; ++c) {
    // Every case thread collects its output in a buffer of its own through written_by. The
    // variants and settings are shared by reference, which holds because all threads are joined
    // before the test returns.
    cases.emplace_back([&] { (void)written_by([&] { walk_variants(kRule, variants, two); }); });
  }
  for (std::thread& t : cases) t.join();
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 3) << "the walks ran one after the other";
}

TEST(WalkVariants, StartsTheGeneratedWorldsFirstAndReportsInListedOrder) {
  // One at a time: the generated worlds each in its turn, then the listed
  // variants; failures are still told in the order the variants are listed.
  std::vector<std::string> ran;
  std::vector<Variant> variants;
  for (const char* name : {"listed 1", "listed 2", "generated world 0", "generated world 1"}) {
    // Becomes the last field of the variant, which the other tests leave out. The table lists the
    // generated worlds last on purpose, so the order of running and the order of reporting differ.
    const bool generated = std::string_view(name).starts_with("generated");
    variants.push_back({name, "input",
                        [&ran, name] {
                          // Appends without a lock and relies on at_once being 1 below. With more
                          // variants at once this vector would need a mutex, as in the test of the
                          // selected variants.
                          ran.push_back(name);
                          runner::check(false, name);
                        },
                        generated});
  }
  WalkSettings one;
  one.at_once = 1;
  one.all_failures = true;
  const Written w = written_by([&] { walk_variants(kRule, variants, one); });
  EXPECT_EQ(ran, (std::vector<std::string>{"generated world 0", "generated world 1", "listed 1", "listed 2"}));
  ASSERT_TRUE(w.failed);
  // Compares places in the output: 'listed 1' ran third but has to be told before 'generated world
  // 0', which ran first.
  EXPECT_LT(w.output.find("variant 'listed 1'"), w.output.find("variant 'generated world 0'")) << w.output;
}

TEST(WalkVariants, PassesQuietlyWhenEveryVariantPasses) {
  // Twelve copies of one variant, so equal names are accepted and each copy is a variant of its
  // own.
  const std::vector<Variant> variants(12, Variant{"fine", "input", [] { runner::check(true, "never"); }});
  const Written w = written_by([&] { walk_variants(kRule, variants, WalkSettings{}); });
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(w.output, "");
}

TEST(WalkVariants, CarriesAnErrorThatIsNoCheckToTheCase) {
  // An exception that leaves a std::thread's function ends the whole process, so the walk has to
  // catch this one on the variant's thread and throw it again on the caller's, with its type kept.
  const std::vector<Variant> variants = {{"fine", "input", [] {}},
                                         {"broken", "input", [] { throw std::runtime_error("no memory"); }}};
  EXPECT_THROW(walk_variants(kRule, variants, WalkSettings{}), std::runtime_error);
}

TEST(WalkVariants, RunsOnlyTheVariantsTheSettingSelects) {
  const std::vector<std::string> names = {"a pulse interval of 1", "a pulse interval of 10", "an id of 100 letters"};
  // An empty setting selects everything, and any other text selects the names that contain it,
  // unless it equals a name. Thus "pulse" selects two variants, while "a pulse interval of 1"
  // selects one although "a pulse interval of 10" contains it too.
  const struct {
    std::string only;
    std::vector<std::string> run;
  } cases[] = {
      {"", names},
      {"pulse", {"a pulse interval of 1", "a pulse interval of 10"}},
      // A name given whole selects that variant alone, though another contains it.
      {"a pulse interval of 1", {"a pulse interval of 1"}},
      {"interval of 10", {"a pulse interval of 10"}},
      {"no such variant", {}},
  };
  for (const auto& c : cases) {
    // These walks use the default number at a time, so bodies may append to the vector together.
    std::mutex mutex;
    std::vector<std::string> ran;
    std::vector<Variant> variants;
    for (const std::string& name : names) {
      variants.push_back({name, "input", [&mutex, &ran, name] {
                            const std::lock_guard lock(mutex);
                            ran.push_back(name);
                          }});
    }
    WalkSettings settings;
    settings.only = c.only;
    const Written w = written_by([&] { walk_variants(kRule, variants, settings); });
    // Also holds for the row that selects nothing: a walk without any variant to run passes.
    EXPECT_FALSE(w.failed);
    // Variants that run together finish in no fixed order. Sorting makes the comparison steady, so
    // each expected list in the table has to be written in sorted order.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, c.run) << "only: " << c.only;
  }
}

TEST(WalkVariants, EndsEachFailureWithTheLinesThatRerunOnlyThatVariant) {
  const std::vector<Variant> variants = {
      {"the tool's own directory", "manifest", [] { runner::check(false, "bad one"); }},
      {"fine", "input", [] {}},
      {"plain", "input", [] { runner::check(false, "bad two"); }},
  };
  WalkSettings settings;
  // With the suite and the tool set, a failure shown in full ends with its rerun lines; the walks
  // with default settings above show none. The blank in this path and the apostrophe in the first
  // variant's name force quoting, while the tool's path can stay bare in a POSIX shell.
  settings.suite = "/opt/the suite/handoff_integration";
  settings.tool = "/opt/quib";
  const Written w = written_by([&] { walk_variants(kRule, variants, settings); });
  ASSERT_TRUE(w.failed);
  // The line for the shell of the platform the suite runs on.
  const std::string first =
      platform::kIsWindows
          ? "the rule; variant 'the tool's own directory' failed: bad one\n"
            "rerun only this variant:\n"
            "  $env:CONTRACT_VARIANTS='the tool''s own directory'; $env:CONTRACT_KEEP_FAILED='1'; "
            "$env:TOOL_EXE_PATH='/opt/quib'; & '/opt/the suite/handoff_integration' '--include-ignored' '--exact' "
            "'contract_case'\n\n"
          : "the rule; variant 'the tool's own directory' failed: bad one\n"
            "rerun only this variant:\n"
            "  CONTRACT_VARIANTS='the tool'\\''s own directory' CONTRACT_KEEP_FAILED=1 TOOL_EXE_PATH=/opt/quib "
            "'/opt/the suite/handoff_integration' --include-ignored --exact contract_case\n\n";
  EXPECT_NE(w.output.find(first), std::string::npos) << w.output;
  // A failure that is only listed keeps to its single line and gets no rerun lines.
  EXPECT_NE(w.output.find("\n  'plain': bad two\n"), std::string::npos) << w.output;
  EXPECT_EQ(w.output.find("PowerShell: "), std::string::npos) << w.output;
  // The rerun line asks for failed directories to be kept, but this walk did not, so nothing is
  // listed as kept.
  EXPECT_EQ(w.output.find("kept for inspection"), std::string::npos) << w.output;
  // Each in full, each with its own line.
  settings.all_failures = true;
  const Written full = written_by([&] { walk_variants(kRule, variants, settings); });
  EXPECT_NE(full.output.find(platform::kIsWindows ? "variant 'plain' failed too: bad two\nrerun only this variant:\n  "
                                                    "$env:CONTRACT_VARIANTS='plain'; "
                                                  : "variant 'plain' failed too: bad two\nrerun only this variant:\n  "
                                                    "CONTRACT_VARIANTS=plain "),
            std::string::npos)
      << full.output;
}

TEST(WalkVariants, AFailedVariantTellsWhatItKeptAndHowToRunTheToolByHand) {
  // The trace belongs to a running variant; outside a walk there is none, and callers have to
  // expect null.
  EXPECT_EQ(handoff_integration::current_variant_trace(), nullptr);
  bool told_to_keep = false;
  const std::vector<Variant> variants = {{"kept", "input", [&] {
                                            auto* trace = handoff_integration::current_variant_trace();
                                            // Ends the variant with a named failure before the
                                            // pointer is used below.
                                            runner::check(trace != nullptr, "no trace");
                                            told_to_keep = trace->keep_failed;
                                            platform::Command run;
                                            run.program = "/k/quib";
                                            run.args = {"whoami"};
                                            run.env = {{"HOME", "/k/home"}};
                                            // The run and the way it ended go into two lists, one
                                            // entry each, and the report puts the last entries of
                                            // both together.
                                            trace->runs.push_back(run);
                                            trace->ended.emplace_back("exit code 3; stdout: 'o'; stderr: 'e'");
                                            trace->kept.emplace_back("home", "/k/home");
                                            runner::check(false, "broken");
                                          }}};
  WalkSettings settings;
  settings.keep_failed = true;
  const Written w = written_by([&] { walk_variants(kRule, variants, settings); });
  EXPECT_TRUE(told_to_keep);
  // Expected twice in the report: once as the tool's last run, followed by how it ended, and once
  // after the kept directories as the line to run by hand.
  const std::string line =
      platform::kIsWindows ? "$env:HOME='/k/home'; & '/k/quib' 'whoami'" : "HOME=/k/home /k/quib whoami";
  EXPECT_NE(w.output.find("failed: broken\nthe tool's last run: " + line +
                          "\n  exit code 3; stdout: 'o'; stderr: 'e'\n"
                          "kept for inspection:\n  home: /k/home\nthe tool's run, by hand:\n  " +
                          line + "\n"),
            std::string::npos)
      << w.output;
}

TEST(ShellLines, QuoteEveryArgumentSoThatTheShellGivesItBackUnchanged) {
  // In the POSIX column a word of plain characters stays bare, others get single quotes, and
  // control characters or bytes that are not UTF-8 need the $'...' form. PowerShell quotes every
  // word; it also takes U+2019 for a single quote, so that is doubled like the plain one, and
  // control characters need double quotes with backtick escapes. A byte that is not UTF-8 turns
  // into U+FFFD there.
  const struct {
    std::string arg;
    std::string posix;
    std::string powershell;
  } cases[] = {
      {"plain-word_1.2/x", "plain-word_1.2/x", "'plain-word_1.2/x'"},
      {"", "''", "''"},
      {"two words", "'two words'", "'two words'"},
      {"it's", "'it'\\''s'", "'it''s'"},
      {"$HOME *", "'$HOME *'", "'$HOME *'"},
      {"\u2019quoted\u2019", "'\u2019quoted\u2019'", "'\u2019\u2019quoted\u2019\u2019'"},
      {"two\nlines\t\\", "$'two\\nlines\\t\\\\'", "\"two`nlines`t\\\""},
      {"a \"$x\" `b`\r", "$'a \"$x\" `b`\\r'", "\"a `\"`$x`\" ``b```r\""},
      {"caf\xE9 \xFF'", "$'caf\\xe9 \\xff\\''", "'caf\uFFFD \uFFFD'''"},
  };
  for (const auto& c : cases) {
    platform::Command command;
    command.program = "p";
    command.args = {c.arg};
    // The program is quoted by the same rules as its arguments. PowerShell would only print a
    // quoted string, so its line needs the call operator & in front.
    EXPECT_EQ(handoff_integration::posix_shell_line(command), "p " + c.posix) << c.arg;
    EXPECT_EQ(handoff_integration::powershell_line(command), "& 'p' " + c.powershell) << c.arg;
  }
  platform::Command command;
  command.program = "/a b/quib";
  // Removing a variable is what brings env -u into the POSIX line; with assignments alone, as in
  // the test above, they stand directly before the program. PowerShell has no such prefix, so each
  // change is a statement of its own, and Ignore keeps a variable that is not set from raising an
  // error.
  command.env_remove = {"QUIB_UNDER_WRAPPER"};
  command.env = {{"HOME", "/h"}, {"QUIB_HANDOFF_CHILD", "1"}};
  EXPECT_EQ(handoff_integration::posix_shell_line(command),
            "env -u QUIB_UNDER_WRAPPER HOME=/h QUIB_HANDOFF_CHILD=1 '/a b/quib'");
  EXPECT_EQ(handoff_integration::powershell_line(command),
            "Remove-Item Env:QUIB_UNDER_WRAPPER -ErrorAction Ignore; $env:HOME='/h'; $env:QUIB_HANDOFF_CHILD='1'; "
            "& '/a b/quib'");
}

// Only the second name contains "id", which lets the listing test tell a selection from the full
// list.
std::vector<Variant> two_variants() {
  return {{"a manifest of version 1", "manifest", [] {}}, {"an id", "id", [] {}}};
}

TEST(VariantListing, NamesEachCaseAndEachSelectedVariantWithItsInput) {
  const std::vector<ContractRule> rules = {{"case_one", "rule one", two_variants},
                                           {"case_two", "rule two", no_variants}};
  EXPECT_EQ(handoff_integration::variant_listing(rules, ""),
            "case_one: rule one (2 of 2 variants)\n  [manifest] a manifest of version 1\n  [id] an id\n"
            "case_two: rule two (0 of 0 variants)\n");
  // The first number counts the selected variants and the second all of the case. A case with
  // nothing selected still gets its heading.
  EXPECT_EQ(handoff_integration::variant_listing(rules, "id"),
            "case_one: rule one (1 of 2 variants)\n  [id] an id\ncase_two: rule two (0 of 0 variants)\n");
}

}  // namespace
