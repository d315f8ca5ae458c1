/*
 * Tests the runner's checks by the text they report and by when they make it. Most tests pass a
 * failing check to failure_of, which runs it with a capture buffer as sink, catches the
 * CaseFailure and takes the report; message_of then cuts the message out of it for an exact
 * comparison. Passing checks are called directly, without that detour. The last tests compare
 * debug_form, the way values are written in such messages, with a table of texts.
 */
#include "runner/check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string_view>

#include "capture.hpp"

namespace {

// Runs `body`, which must fail, and returns its failure message and report.
struct Failure {
  // Cut out of `report` by message_of; empty if the report has no line ending in a colon.
  std::string message;
  std::string report;
};

// The message of a report: "\nthread '{name}' ({id}) panicked at {place}:\n{message}\n", then
// the backtrace hint or a backtrace.
std::string message_of(const std::string& report) {
  // The first ":\n" ends the heading, so a later one inside the message stays part of it.
  const auto start = report.find(":\n");
  if (start == std::string::npos) return {};
  std::string message = report.substr(start + 2);
  for (const char* after : {"\nnote: run with", "\nstack backtrace:"}) {
    // Keeps the line break in front of the hint, so that the one pop_back below serves reports
    // with and without a hint: "boom\nnote: run with..." becomes "boom\n", then "boom". A message
    // that itself ends in a line break loses only one.
    if (const auto at = message.find(after); at != std::string::npos) message.resize(at + 1);
  }
  if (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

Failure failure_of(const std::function<void()>& body) {
  runner::capture::install();
  Failure f;
  runner::capture::CaptureBuffer output;
  {
    // The inner block ends the sink before the buffer is taken.
    const runner::capture::ScopedSink sink(&output);
    try {
      body();
      // Not fatal: the caller still compares the message. An exception other than CaseFailure is
      // not caught here and leaves failure_of.
      ADD_FAILURE() << "the check did not fail";
    } catch (const runner::CaseFailure&) {
    }
  }
  f.report = output.take();
  f.message = message_of(f.report);
  return f;
}

using OptText = std::optional<std::string_view>;

TEST(Checks, FailureTexts) {
  EXPECT_EQ(failure_of([] { runner::check_eq(-1, 0); }).message,
            "assertion `left == right` failed\n  left: -1\n right: 0");
  EXPECT_EQ(failure_of([] { runner::check_eq(2, 42, "must defer"); }).message,
            "assertion `left == right` failed: must defer\n  left: 2\n right: 42");
  EXPECT_EQ(failure_of([] { runner::check_ne(1, 1, "not one"); }).message,
            "assertion `left != right` failed: not one\n  left: 1\n right: 1");
  EXPECT_EQ(failure_of([] { runner::check_ne(7, 7); }).message,
            "assertion `left != right` failed\n  left: 7\n right: 7");
  EXPECT_EQ(failure_of([] { runner::check(false, "own message"); }).message, "own message");
  // The macro's message is the source text of its condition, so reformatting the expression
  // changes the expected text.
  EXPECT_EQ(failure_of([] { CHECK(1 + 1 == 3); }).message, "assertion failed: 1 + 1 == 3");
  EXPECT_EQ(failure_of([] { runner::check_eq(OptText(), OptText("/path/to/zarn")); }).message,
            "assertion `left == right` failed\n  left: None\n right: Some(\"/path/to/zarn\")");
}

// Needs no assertion: a check that failed would throw CaseFailure out of the test.
TEST(Checks, PassingChecksDoNothing) {
  runner::check_eq(OptText("/x"), OptText("/x"));
  runner::check_ne(1, 2);
  runner::check(true, "never shown");
  CHECK(true);
}

// A message is made only when its check fails: a passing check never calls
// the callable, and a deferred failure text is formatted from its arguments
// as they stand when the check fails.
TEST(Checks, MessagesAreMadeOnlyOnFailure) {
  int made = 0;
  const auto message = [&made] {
    ++made;
    return std::string("made");
  };
  runner::check(true, message);
  runner::check_eq(1, 1, message);
  runner::check_ne(1, 2, message);
  EXPECT_EQ(made, 0);

  EXPECT_EQ(failure_of([&] { runner::check(false, message); }).message, "made");
  EXPECT_EQ(failure_of([&] { runner::check_eq(1, 2, message); }).message,
            "assertion `left == right` failed: made\n  left: 1\n right: 2");
  // One call for each of the two failing checks above, so the text is not made twice for one
  // failure.
  EXPECT_EQ(made, 2);

  // Long enough to show that an argument reaches the message uncut.
  const std::string output(1000, 'x');
  EXPECT_EQ(
      failure_of([&] { runner::check(false, runner::failure_text("{} bytes: {}", output.size(), output)); }).message,
      "1000 bytes: " + output);
  EXPECT_EQ(failure_of([] { runner::check_ne(3, 3, runner::failure_text("code={}", 3)); }).message,
            "assertion `left != right` failed: code=3\n  left: 3\n right: 3");
}

TEST(Checks, SetupSteps) {
  EXPECT_EQ(failure_of([] { runner::must_have(std::optional<int>()); }).message,
            std::string(runner::MISSING_VALUE_TEXT));
  EXPECT_EQ(runner::must_have(std::optional<int>(5)), 5);
}

TEST(Checks, ReportNamesThreadAndPlace) {
  runner::capture::set_thread_case_name("some_case");
  // The check has to stay on the line directly below, since its line number is compared with the
  // one in the report.
  const int line = __LINE__ + 1;
  const Failure f = failure_of([] { runner::check(false, "boom"); });
  // Set before the assertions, because a failing ASSERT_TRUE returns at once and would leave
  // 'some_case' as this thread's name.
  runner::capture::set_thread_case_name("main");
  // The bare dots in the path match either directory separator. The column only has to be a
  // number; the line is captured and compared.
  const std::regex first_line(
      R"(\nthread 'some_case' \(\d+\) panicked at tests.unit.check_test\.cpp:(\d+):(\d+):\nboom\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(f.report, m, first_line)) << f.report;
  EXPECT_EQ(std::stoi(m[1].str()), line);
}

struct DebugRow {
  std::string_view text;
  // The quoted text alone; the test adds the "Some(" and ")" around it.
  const char* expected;
};

class DebugForm : public testing::TestWithParam<DebugRow> {};

TEST_P(DebugForm, QuotesAndEscapes) {
  EXPECT_EQ(runner::debug_form(OptText(GetParam().text)), std::string("Some(") + GetParam().expected + ")");
}

INSTANTIATE_TEST_SUITE_P(Table, DebugForm,
                         testing::Values(DebugRow{"/x", R"("/x")"}, DebugRow{R"(C:\x)", R"("C:\\x")"},
                                         DebugRow{R"(say "hi")", R"("say \"hi\"")"}, DebugRow{"it's", R"("it's")"},
                                         DebugRow{"a\nb\rc\td", R"("a\nb\rc\td")"},
                                         DebugRow{std::string_view("\0", 1), R"("\0")"},
                                         DebugRow{"\x1b[31m", R"("\u{1b}[31m")"}, DebugRow{"\x7f", R"("\u{7f}")"},
                                         DebugRow{"caf\xc3\xa9", "\"caf\xc3\xa9\""},
                                         DebugRow{"\xff", "\"\xef\xbf\xbd\""}));

// Numbers stand bare, without quotes or "Some", and an empty optional is None.
TEST(DebugForm, NumbersAndAbsence) {
  EXPECT_EQ(runner::debug_form(-1), "-1");
  EXPECT_EQ(runner::debug_form(std::int32_t{42}), "42");
  EXPECT_EQ(runner::debug_form(OptText()), "None");
}

}  // namespace
