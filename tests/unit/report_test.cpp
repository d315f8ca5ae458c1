/*
 * Feeds the runner's report writers a scripted run and compares the text they produce, then checks
 * the escaping, time and colour helpers against small tables of inputs. Several tests share one
 * sequence of five cases, which calls the writer in order: run start, then start and result for
 * each case, then run end with the tally built up on the way. The escapers are tested both as
 * functions that return a whole string and as functions that hand pieces to a sink, and the two
 * must agree. A logging stream buffer shows how the text is cut into writes, which a string stream
 * cannot show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "platform/terminal.hpp"
#include "platform/utf8.hpp"
#include "report_text.hpp"
#include "runner/check.hpp"
#include "runner/escape.hpp"
#include "text_checks.hpp"

namespace {

using namespace std::chrono_literals;
using runner::CaseOutcome;
using runner::CaseRecord;
using runner::RunTally;

// A non-null reason does two jobs: it marks the case as ignored and becomes its ignore message.
// The path and positions are the same for each descriptor and are spelled out again in the JSON
// listing test, so a change here must be made there too. The backslash in the path makes that test
// cover escaping as well.
runner::CaseDescriptor make(std::string_view name, const char* reason = nullptr) {
  return runner::CaseDescriptor{.name = name,
                                .ignore = reason != nullptr,
                                .ignore_message = reason,
                                .source_path = "tests\\x.cpp",
                                .start_line = 7,
                                .start_col = 6,
                                .end_line = 7,
                                .end_col = 10};
}

// Records refer to these descriptors by address, so they live at namespace scope and outlast every
// record, tally and writer in the tests.
const runner::CaseDescriptor kAlpha = make("alpha");
const runner::CaseDescriptor kBeta = make("beta");
const runner::CaseDescriptor kGamma = make("gamma");
const runner::CaseDescriptor kDelta = make("delta");
// The quotes in the reason show how each format treats them: pretty prints them as they are, JSON
// writes \" and JUnit writes &quot;.
const runner::CaseDescriptor kSkipped = make("skipped", "not \"now\"");

// Feeds a writer one run: alpha ok, beta failed with output, gamma failed with
// a note, delta over its time limit, skipped ignored; as the scheduler does.
void drive(runner::ReportWriter& w, bool with_time) {
  // The values are chosen for their edge cases. 1500us has to be rounded in the pretty report but
  // not in JSON, and 0ns is a time that was measured, unlike the nullopt of the ignored case.
  // Beta's output holds the sequence that ends a CDATA section and a control character. Its last
  // field is the failure message, which shows up in the JUnit report; gamma has none, so its note
  // stands there instead.
  std::vector<CaseRecord> records = {
      {{&kAlpha, false}, CaseOutcome::Ok, {}, 1500us, "alpha says hi\n"},
      {{&kBeta, false},
       CaseOutcome::Failed,
       {},
       600ms,
       "\nthread 'beta' (1) panicked at x.cpp:1:2:\nbad ]]> \x1b[0m\n",
       "bad ]]> \x1b[0m"},
      {{&kGamma, false},
       CaseOutcome::FailedWithNote,
       "panicked after reporting success",
       0ns,
       "note: panicked after reporting success\n"},
      {{&kDelta, false}, CaseOutcome::TimeLimitFailed, {}, 1200ms, "slow\n"},
      {{&kSkipped, true}, CaseOutcome::Ignored, {}, std::nullopt, {}},
  };
  // Clearing the times stands for a run without time reporting. The pretty report then has no
  // <...s> after a result, and JUnit, whose attribute stays in place, writes time="0".
  if (!with_time) {
    for (auto& r : records) r.time.reset();
  }
  RunTally tally;
  // The total and the filtered count are not derived from the records, so they are set by hand;
  // the outcomes are counted by add() in the loop.
  tally.total = 5;
  tally.filtered_out = 2;
  w.run_start(5, std::nullopt);
  for (auto& r : records) {
    w.case_start(r.entry);
    // The writer gets the tally before this case is added to it. A writer that shows progress
    // therefore cannot read the current case's number straight from the tally.
    w.case_result(runner::ResultEvent{r, tally});
    tally.add(r);
  }
  // Set only after the last case, because the closing line reads it: 2500ms becomes "2.50s" in the
  // text reports and 2.5 in JSON.
  tally.elapsed = 2500ms;
  w.run_end(tally);
}

runner::ReportSettings settings(bool time, bool show_output = false) {
  runner::ReportSettings s;
  s.multi_threaded = true;
  s.show_output = show_output;
  // A default TimeOptions is enough to switch times on; its presence is what counts here, not its
  // contents.
  if (time) s.time = runner::TimeOptions{};
  return s;
}

TEST(PrettyReport, ResultLinesSectionsAndSummary) {
  std::ostringstream out;
  auto w = runner::make_pretty_writer(out, settings(true), runner::make_painter(false));
  drive(*w, true);
  // 1500us is 0.0015s and appears as 0.002, rounded to three decimals. Gamma's 0ns still gets a
  // time, while the skipped case has none to show. Delta is kept out of the ordinary failures and
  // listed in sections of its own, yet the summary counts it: beta, gamma and delta make 3 failed.
  EXPECT_EQ(out.str(),
            "\nrunning 5 tests\n"
            "test alpha ... ok <0.002s>\n"
            "test beta ... FAILED <0.600s>\n"
            "test gamma ... FAILED <0.000s>\n"
            "test delta ... FAILED (time limit exceeded) <1.200s>\n"
            "test skipped ... ignored, not \"now\"\n"
            "\nfailures:\n\n"
            "---- beta stdout ----\n\nthread 'beta' (1) panicked at x.cpp:1:2:\nbad ]]> \x1b[0m\n\n"
            "---- gamma stdout ----\nnote: panicked after reporting success\n\n"
            "\nfailures:\n    beta\n    gamma\n"
            "\nfailures (time limit exceeded):\n\n---- delta stdout ----\nslow\n\n"
            "\nfailures (time limit exceeded):\n    delta\n"
            "\ntest result: FAILED. 1 passed; 3 failed; 1 ignored; 0 measured; 2 filtered out; finished in 2.50s\n\n");
}

TEST(PrettyReport, SuccessesWithShowOutputAndOneThread) {
  std::ostringstream out;
  auto s = settings(false, true);
  s.multi_threaded = false;
  auto w = runner::make_pretty_writer(out, s, runner::make_painter(false));
  drive(*w, false);
  const std::string text = out.str();
  EXPECT_CONTAINS(text, "test alpha ... ok\n");
  // With show_output on, a passed case gets the same two sections as a failed one: first its
  // output, then its name in a list.
  EXPECT_CONTAINS(text, "\nsuccesses:\n\n---- alpha stdout ----\nalpha says hi\n\n\nsuccesses:\n    alpha\n") << text;
}

TEST(TerseReport, OneCharacterPerCase) {
  std::ostringstream out;
  auto w = runner::make_terse_writer(out, settings(true), runner::make_painter(false));
  drive(*w, true);
  // A pass is a dot and an ignored case an "i", but a failure takes a line of its own. The dot
  // before beta leaves a line open, so the writer closes it with the count, " 1/5", before naming
  // beta; gamma and delta start on a fresh line and need no count. Delta is missing from the list
  // of failures below, though the summary includes it.
  EXPECT_EQ(out.str(),
            "\nrunning 5 tests\n"
            ". 1/5\nbeta --- FAILED\ngamma --- FAILED\ndelta --- FAILED\ni"
            "\nfailures:\n\n"
            "---- beta stdout ----\n\nthread 'beta' (1) panicked at x.cpp:1:2:\nbad ]]> \x1b[0m\n\n"
            "---- gamma stdout ----\nnote: panicked after reporting success\n\n"
            "\nfailures:\n    beta\n    gamma\n"
            "\ntest result: FAILED. 1 passed; 3 failed; 1 ignored; 0 measured; 2 filtered out; finished in 2.50s\n\n");
}

TEST(TerseReport, FailuresHeadingsWhenOnlyTimeLimitsFailed) {
  std::ostringstream out;
  auto w = runner::make_terse_writer(out, settings(true), runner::make_painter(false));
  RunTally tally;
  tally.total = 1;
  w->run_start(1, std::nullopt);
  const CaseRecord slow{{&kDelta, false}, CaseOutcome::TimeLimitFailed, {}, 1200ms, "slow\n"};
  w->case_result(runner::ResultEvent{slow, tally});
  // The count and the list are filled by hand instead of through add(), leaving the list of
  // ordinary failures empty. The expected text shows that both "failures:" headings are still
  // printed, with nothing below them.
  ++tally.failed;
  tally.time_failures.push_back(slow);
  tally.elapsed = 1300ms;
  w->run_end(tally);
  EXPECT_EQ(out.str(),
            "\nrunning 1 test\ndelta --- FAILED\n"
            "\nfailures:\n\nfailures:\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 1.30s\n\n");
}

TEST(TerseReport, WrapsAt87Columns) {
  std::ostringstream out;
  auto w = runner::make_terse_writer(out, settings(false), runner::make_painter(false));
  RunTally tally;
  // The tally never changes in this test and is given no total, so the 87 and the 90 in the
  // expected text must come from the writer's own count and from the number passed here.
  w->run_start(90, std::nullopt);
  for (int i = 0; i < 90; ++i) {
    const CaseRecord r{{&kAlpha, false}, CaseOutcome::Ok, {}, std::nullopt, {}};
    w->case_result(runner::ResultEvent{r, tally});
  }
  // The 87th dot fills the line and brings out " 87/90" and a line break; the other 3 of the 90
  // cases start the next line. Without a run_end call, that line stays open.
  EXPECT_EQ(out.str(), "\nrunning 90 tests\n" + std::string(87, '.') + " 87/90\n...");
}

TEST(JsonReport, LinesFromFixedTemplates) {
  std::ostringstream out;
  auto w = runner::make_json_writer(out, settings(true));
  drive(*w, true);
  // Times are written in seconds with no padding: 1500us is 0.0015 and 0ns is 0, while the skipped
  // case has no exec_time at all. "message" carries gamma's note or the ignore reason; beta's
  // failure message is not written, only its output. Delta's event is an ordinary "failed", told
  // apart by its "reason".
  EXPECT_EQ(
      out.str(),
      R"({ "type": "suite", "event": "started", "test_count": 5 })"
      "\n"
      R"({ "type": "test", "event": "started", "name": "alpha" })"
      "\n"
      R"({ "type": "test", "name": "alpha", "event": "ok", "exec_time": 0.0015 })"
      "\n"
      R"({ "type": "test", "event": "started", "name": "beta" })"
      "\n"
      R"({ "type": "test", "name": "beta", "event": "failed", "exec_time": 0.6, "stdout": "\nthread 'beta' (1) panicked at x.cpp:1:2:\nbad ]]> \u001b[0m\n" })"
      "\n"
      R"({ "type": "test", "event": "started", "name": "gamma" })"
      "\n"
      R"({ "type": "test", "name": "gamma", "event": "failed", "exec_time": 0, "stdout": "note: panicked after reporting success\n", "message": "panicked after reporting success" })"
      "\n"
      R"({ "type": "test", "event": "started", "name": "delta" })"
      "\n"
      R"({ "type": "test", "name": "delta", "event": "failed", "exec_time": 1.2, "stdout": "slow\n", "reason": "time limit exceeded" })"
      "\n"
      R"({ "type": "test", "event": "started", "name": "skipped" })"
      "\n"
      R"({ "type": "test", "name": "skipped", "event": "ignored", "message": "not \"now\"" })"
      "\n"
      R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 3, "ignored": 1, "measured": 0, "filtered_out": 2, "exec_time": 2.5 })"
      "\n");
}

TEST(JsonReport, Listing) {
  std::ostringstream out;
  auto w = runner::make_json_writer(out, settings(false));
  w->listing_start();
  w->case_listed({&kAlpha, false});
  w->case_listed({&kSkipped, true});
  // The tally passed here is empty, so the "tests": 2 and "ignored": 1 of the last line can only
  // come from the writer counting the case_listed calls.
  w->listing_end(RunTally{});
  EXPECT_EQ(
      out.str(),
      R"({ "type": "suite", "event": "discovery" })"
      "\n"
      R"({ "type": "test", "event": "discovered", "name": "alpha", "ignore": false, "ignore_message": "", "source_path": "tests\\x.cpp", "start_line": 7, "start_col": 6, "end_line": 7, "end_col": 10 })"
      "\n"
      R"({ "type": "test", "event": "discovered", "name": "skipped", "ignore": true, "ignore_message": "not \"now\"", "source_path": "tests\\x.cpp", "start_line": 7, "start_col": 6, "end_line": 7, "end_col": 10 })"
      "\n"
      R"({ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 0, "total": 2, "ignored": 1 })"
      "\n");
}

TEST(JunitReport, OneLineDocument) {
  std::ostringstream out;
  auto w = runner::make_junit_writer(out, settings(false));
  drive(*w, false);
  // The opening tag states the failure and skip counts ahead of the cases, so the case elements
  // can follow only once the run's results are known. Alpha's and delta's output is left out, and
  // delta is marked by type="timeout" alone. Beta's message is an attribute and its output is
  // CDATA, so the same ]]> is escaped in two different ways.
  EXPECT_EQ(
      out.str(),
      R"(<?xml version="1.0" encoding="UTF-8"?><testsuites>)"
      R"(<testsuite name="test" package="test" id="0" errors="0" failures="3" tests="5" skipped="1" >)"
      R"(<testcase classname="integration" name="alpha" time="0"/>)"
      R"(<testcase classname="integration" name="beta" time="0"><failure message="bad ]]&gt; \u{1b}[0m" type="assert"/><system-out>)"
      R"(<![CDATA[]]>&#xA;<![CDATA[thread 'beta' (1) panicked at x.cpp:1:2:]]>&#xA;<![CDATA[bad ]]]]><![CDATA[> \u{1b}[0m]]>&#xA;<![CDATA[]]>)"
      R"(</system-out></testcase>)"
      R"(<testcase classname="integration" name="gamma" time="0"><failure message="panicked after reporting success" type="assert"/>)"
      R"(<system-out><![CDATA[note: panicked after reporting success]]>&#xA;<![CDATA[]]></system-out></testcase>)"
      R"(<testcase classname="integration" name="delta" time="0"><failure type="timeout"/></testcase>)"
      R"(<testcase classname="integration" name="skipped" time="0"><skipped message="not &quot;now&quot;"/></testcase>)"
      R"(<system-out/><system-err/></testsuite></testsuites>)"
      "\n");
}

struct CdataRow {
  std::string_view output;
  std::string_view xml;
};

class Cdata : public testing::TestWithParam<CdataRow> {};

// Two rules are at work. A sequence that must not appear whole is split over two sections, and a
// line break is moved outside the sections as a character reference, so the document itself has no
// raw line breaks.
TEST_P(Cdata, KeepsTheDocumentOnOneLine) { EXPECT_EQ(runner::junit_cdata(GetParam().output), GetParam().xml); }

// In the first row the section closes after "a]]" and a new one opens with ">b", so a reader who
// joins the sections gets "a]]>b" back. Adjacent line breaks share one gap between sections, but
// text that begins or ends with a break gets an empty section there. The row with a NUL passes its
// length, since a view built from the literal alone would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(Table, Cdata,
                         testing::Values(CdataRow{"a]]>b\nc", "<![CDATA[a]]]]><![CDATA[>b]]>&#xA;<![CDATA[c]]>"},
                                         CdataRow{"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
                                         CdataRow{"x<?y", "<![CDATA[x<]]><![CDATA[?y]]>"},
                                         CdataRow{"\nab\n", "<![CDATA[]]>&#xA;<![CDATA[ab]]>&#xA;<![CDATA[]]>"},
                                         CdataRow{std::string_view("nul\0!", 5), "<![CDATA[nul\\u{0}!]]>"},
                                         CdataRow{"bad\xff", "<![CDATA[bad\xEF\xBF\xBD]]>"},
                                         // A carriage return reads back as itself, not as a line break.
                                         CdataRow{"a\r\nb", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"},
                                         // Output that itself holds a section opener keeps it.
                                         CdataRow{"\n <![CDATA[\n",
                                                  "<![CDATA[]]>&#xA;<![CDATA[ <![CDATA[]]>&#xA;<![CDATA[]]>"}));

struct JsonRow {
  std::string_view text;
  std::string_view escaped;
};

class JsonEscape : public testing::TestWithParam<JsonRow> {};

TEST_P(JsonEscape, EscapesWhatJsonRequires) { EXPECT_EQ(runner::json_escape(GetParam().text), GetParam().escaped); }

INSTANTIATE_TEST_SUITE_P(Table, JsonEscape,
                         testing::Values(JsonRow{R"(a"b\c)", R"(a\"b\\c)"}, JsonRow{"\b\t\n\f\r", R"(\b\t\n\f\r)"},
                                         JsonRow{"\x1b\x01\x7f", R"(\u001b\u0001\u007f)"},
                                         JsonRow{std::string_view("\0", 1), R"(\u0000)"},
                                         JsonRow{"caf\xc3\xa9", "caf\xc3\xa9"}, JsonRow{"\xff", "\xEF\xBF\xBD"}));

// Texts whose characters, ill-formed sequences and escapes that span
// characters fall across the places where an escaper may cut its input,
// with their escapes as a whole.
struct StraddleRow {
  std::string_view text;
  std::string_view json;
  // Includes the opening and closing section markers, whereas the JSON text has no surrounding
  // quotes.
  std::string_view cdata;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it, a failing row would be
// printed as the raw bytes of its three views, which say nothing about the text.
void PrintTo(const StraddleRow& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class ChunkedEscape : public testing::TestWithParam<StraddleRow> {
 protected:
  // What `write` hands over for the row's text, `chunk` bytes of input at a time.
  template <class Write>
  static std::vector<std::string> pieces(Write write, std::size_t chunk) {
    std::vector<std::string> got;
    // Each piece is copied into a string, because a view handed to a callback need not stay valid
    // after the call.
    const runner::TextSink keep = [&got](std::string_view piece) { got.emplace_back(piece); };
    write(GetParam().text, keep, chunk);
    return got;
  }
  static std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) out += piece;
    return out;
  }
};

TEST_P(ChunkedEscape, PiecesJoinToTheEscapeOfTheWhole) {
  const StraddleRow& row = GetParam();
  // The functions that take the whole text are checked first, so a mistake in the row itself shows
  // up apart from any fault that depends on chunk size.
  EXPECT_EQ(runner::json_escape(row.text), row.json);
  EXPECT_EQ(runner::junit_cdata(row.text), row.cdata);
  // Every chunk size puts a chunk's end at every place of the text in turn.
  for (std::size_t chunk = 1; chunk <= row.text.size(); ++chunk) {
    const auto json = pieces(runner::write_json_escaped, chunk);
    EXPECT_EQ(joined(json), row.json) << "chunk " << chunk;
    EXPECT_EQ(joined(pieces(runner::write_junit_cdata, chunk)), row.cdata) << "chunk " << chunk;
    // The row has no column for the repaired text, so the one-shot function supplies the expected
    // value.
    EXPECT_EQ(joined(pieces(runner::write_valid_utf8, chunk)), platform::to_valid_utf8(row.text)) << "chunk " << chunk;
    // Some place among any four may be cut, so a longer text does come in pieces.
    if (chunk + 4 <= row.text.size()) {
      // This guards against an escaper that ignores the chunk size and still joins up correctly.
      // The first row of the table has 14 bytes, so chunks of 1 to 10 must give at least two
      // pieces, while 11 to 14 may give one.
      EXPECT_GT(json.size(), 1U) << "chunk " << chunk;
    }
  }
}

// A literal is broken in two where a hex digit follows a hex escape: "\x82" "b" written as one
// would be read as the single escape \x82b. The number of replacements follows from where a
// sequence stops being valid: \xE2\x82 is a good beginning and counts once, while in \xED\xA0\x80
// the second byte can never follow the first, so each byte counts alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ChunkedEscape,
    testing::Values(
        // Characters of two, three and four bytes.
        StraddleRow{"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!", "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!",
                    "<![CDATA[caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!]]>"},
        // Truncated sequences are one replacement each; a surrogate is three.
        StraddleRow{"a\xE2\x82"
                    "b\xF0\x9F\x98!\xED\xA0\x80",
                    "a\xEF\xBF\xBD"
                    "b\xEF\xBF\xBD!\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                    "<![CDATA[a\xEF\xBF\xBD"
                    "b\xEF\xBF\xBD!\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
        // Lone continuation bytes, an overlong form, a value above U+10FFFF.
        StraddleRow{"\x80\x80\x80\x80\x80x\xC0\xAF\xF4\x90\x80\x80",
                    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"
                    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                    "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"
                    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
        // The sequences that end a section, between characters of two bytes.
        StraddleRow{"\xC3\xA9]]>\xC3\xA9<?\xC3\xA9]]]>", "\xC3\xA9]]>\xC3\xA9<?\xC3\xA9]]]>",
                    "<![CDATA[\xC3\xA9]]]]><![CDATA[>\xC3\xA9<]]><![CDATA[?\xC3\xA9]]]]]><![CDATA[>]]>"},
        // Line breaks around a character and a truncated one; empty sections.
        StraddleRow{
            "\n\xE2\x82\xAC\r\n\n\xE2\x82\n", "\\n\xE2\x82\xAC\\r\\n\\n\xEF\xBF\xBD\\n",
            "<![CDATA[]]>&#xA;<![CDATA[\xE2\x82\xAC]]>&#xD;&#xA;&#xA;<![CDATA[\xEF\xBF\xBD]]>&#xA;<![CDATA[]]>"},
        // Characters that XML forbids (ESC, U+FFFE, U+FFFF) and what JSON escapes.
        StraddleRow{"\x1B\xEF\xBF\xBE\"\\\xEF\xBF\xBF<?\x7F\xE2\x82",
                    "\\u001b\xEF\xBF\xBE\\\"\\\\\xEF\xBF\xBF<?\\u007f\xEF\xBF\xBD",
                    "<![CDATA[\\u{1b}\\u{fffe}\"\\\\u{ffff}<]]><![CDATA[?\x7F\xEF\xBF\xBD]]>"}));

// A stream that keeps each write it is handed.
class WriteLog : public std::streambuf {
 public:
  // One entry for each call that reaches the buffer. No put area is ever set up, so nothing is
  // gathered or merged before it gets here.
  std::vector<std::string> writes;
  [[nodiscard]] std::string text() const {
    std::string out;
    for (const auto& w : writes) out += w;
    return out;
  }

 protected:
  // Takes the text written as a block. Returning n reports that all of it was accepted; a smaller
  // number would put the stream into a failed state.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    writes.emplace_back(s, static_cast<std::size_t>(n));
    return n;
  }
  // Takes characters that are written singly, so each becomes an entry of its own. An argument of
  // eof carries no character and adds nothing; the result must differ from eof, which would signal
  // failure.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) writes.emplace_back(1, traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
};

TEST(JsonReport, EachLineInOneWrite) {
  WriteLog log;
  std::ostream out(&log);
  auto w = runner::make_json_writer(out, settings(true));
  drive(*w, true);
  ASSERT_EQ(log.writes.size(), 12U);  // run start, two lines per case, run end
  for (const auto& line : log.writes) {
    // The first line break has to be the last character, so a raw break from beta's output inside
    // the line would fail here, as would a line and its ending sent in separate writes.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

struct LargeOutputRow {
  // Also used as the test's name suffix, so it must be unique and made of characters that
  // GoogleTest allows in names.
  const char* format;
  std::function<std::unique_ptr<runner::ReportWriter>(std::ostream&)> make;
  std::function<std::string(std::string_view)> shown;  // the output as the format shows it
};

void PrintTo(const LargeOutputRow& row, std::ostream* os) { *os << row.format; }

class LargeOutput : public testing::TestWithParam<LargeOutputRow> {};

// A failed case with output of sixteen chunks: the report shows it whole,
// handed to the stream in pieces whose size does not grow with the output.
TEST_P(LargeOutput, ReachesTheStreamInPiecesOfBoundedSize) {
  std::string output;
  // Whole units of 28 bytes are added until the size is reached, so the output never ends inside a
  // unit. Each one holds characters of two and four bytes, a truncated sequence, both CDATA
  // splits, quotes, a backslash and a CRLF.
  while (output.size() < 16 * runner::kEscapeChunk) {
    output += "caf\xC3\xA9 ]]> <? \"q\" \\ \xE2\x82 \xF0\x9F\x98\x80\r\n";
  }
  WriteLog log;
  std::ostream out(&log);
  auto w = GetParam().make(out);
  RunTally tally;
  tally.total = 1;
  w->run_start(1, std::nullopt);
  CaseRecord failed{{&kBeta, false}, CaseOutcome::Failed, {}, std::nullopt, output, "bad"};
  w->case_start(failed.entry);
  w->case_result(runner::ResultEvent{failed, tally});
  // Moved only after the writer has seen the result, since the event refers to this record. The
  // tally must hold it before run_end, where the text reports print the output of failed cases.
  tally.add(std::move(failed));
  tally.elapsed = 1s;
  w->run_end(tally);
  // The escaped output has to appear in the joined writes without a gap, so a report that drops or
  // repeats something between two pieces fails.
  EXPECT_NE(log.text().find(GetParam().shown(output)), std::string::npos) << "the output is not shown whole";
  std::size_t largest = 0;
  for (const auto& piece : log.writes) largest = std::max(largest, piece.size());
  // The output is at least 16 chunks long, so a writer that passes it on in one piece exceeds this
  // limit. The limit is above one chunk because escaping can lengthen text: the two bytes of the
  // truncated sequence become three.
  EXPECT_LE(largest, 4 * runner::kEscapeChunk);
}

// Pretty and terse only repair ill-formed UTF-8, while JSON and JUnit apply their own escapers.
// The function at the end turns the format into the test's name, so a failure reads ".../json" and
// not a row number.
INSTANTIATE_TEST_SUITE_P(
    Formats, LargeOutput,
    testing::Values(
        LargeOutputRow{"pretty",
                       [](std::ostream& out) {
                         return runner::make_pretty_writer(out, settings(false), runner::make_painter(false));
                       },
                       platform::to_valid_utf8},
        LargeOutputRow{"terse",
                       [](std::ostream& out) {
                         return runner::make_terse_writer(out, settings(false), runner::make_painter(false));
                       },
                       platform::to_valid_utf8},
        LargeOutputRow{"json", [](std::ostream& out) { return runner::make_json_writer(out, settings(false)); },
                       runner::json_escape},
        LargeOutputRow{"junit", [](std::ostream& out) { return runner::make_junit_writer(out, settings(false)); },
                       runner::junit_cdata}),
    [](const testing::TestParamInfo<LargeOutputRow>& row) { return std::string(row.param.format); });

TEST(Seconds, ShortestPlainNotation) {
  EXPECT_EQ(runner::shortest_seconds(1s), "1");
  EXPECT_EQ(runner::shortest_seconds(500ms), "0.5");
  EXPECT_EQ(runner::shortest_seconds(100ms), "0.1");
  // Even a ten-millionth of a second is written out in digits, with no exponent.
  EXPECT_EQ(runner::shortest_seconds(100ns), "0.0000001");
  EXPECT_EQ(runner::shortest_seconds(123456789ms), "123456.789");
  EXPECT_EQ(runner::shortest_seconds(0ns), "0");
  // With a fixed number of decimals the value is rounded, not cut: 1.234567 gives 1.235.
  EXPECT_EQ(runner::seconds_text(1234567us, 3), "1.235");
}

TEST(XmlAttribute, EscapesMarkup) {
  EXPECT_EQ(runner::xml_attribute(R"(a&b<c>"d")"), "a&amp;b&lt;c&gt;&quot;d&quot;");
  // Characters a reader would change or refuse.
  EXPECT_EQ(runner::xml_attribute("t\tl\nr\r"), "t&#x9;l&#xA;r&#xD;");
  // XML 1.0 does not allow ESC even as a character reference, so it is spelled out as visible
  // text. The invalid byte becomes U+FFFD.
  EXPECT_EQ(runner::xml_attribute("esc\x1b bad\xff"), "esc\\u{1b} bad\xEF\xBF\xBD");
}

TEST(FailureText, FirstLineShortenedAtACharacter) {
  EXPECT_EQ(runner::first_line_of("one\ntwo"), "one");
  // The two-byte character takes up bytes 1024 and 1025, so a cut after 1024 bytes would split it.
  // The expected result drops it whole and keeps the 1023 letters before the mark.
  const std::string long_line = std::string(1023, 'a') + "\xc3\xa9" + std::string(10, 'b');
  EXPECT_EQ(runner::first_line_of(long_line), std::string(1023, 'a') + " [...]");
}

}  // namespace

namespace {

TEST(ConsoleColors, StandardNotBrightColoursOnTheCurrentBackground) {
  // Console bits: blue 1, green 2, red 4, bright 8; the background is the next four.
  struct Row {
    std::uint16_t original;
    int color;
    std::uint16_t expected;
  };
  // In the colour number, red is 1 and blue is 4, the reverse of the console's bits, so those two
  // trade places: 6 is 4 + 2 and becomes 1 + 2 = 3. For 0x1F with colour 1, the background 0x10
  // stays, the old bright foreground goes and red adds 4, which gives 0x14.
  for (const Row& row : {Row{0x07, 1, 0x04}, Row{0x07, 2, 0x02}, Row{0x07, 3, 0x06}, Row{0x07, 6, 0x03},
                         Row{0x1F, 1, 0x14}, Row{0x0F, 2, 0x02}}) {
    EXPECT_EQ(platform::console_color_attribute(row.original, row.color), row.expected)
        << row.original << " " << row.color;
  }
}

}  // namespace
