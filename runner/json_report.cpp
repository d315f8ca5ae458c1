// JSON lines: one object per line, from fixed templates, each line handed to
// the output whole in one write; only a line that quotes a case's output
// beyond a chunk goes in several, one right after the other.
#include <fmt/format.h>

#include "report_text.hpp"
#include "runner/escape.hpp"

namespace runner {

namespace {

// Each event becomes one JSON object on its own line. The listing totals are counted here by
// case_listed and written by listing_end, which ignores the tally it is handed.
class JsonWriter final : public EmptyReportWriter {
 public:
  JsonWriter(std::ostream& out, ReportSettings settings) : out_(out), settings_(settings) {}

  void listing_start() override { line(R"({ "type": "suite", "event": "discovery" })"); }

  void case_listed(const TestEntry& e) override {
    const CaseDescriptor& d = *e.desc;
    // Doubled braces are fmt's way to write literal ones. A null ignore_message is written as an
    // empty string, so the field is present for every listed case.
    line(fmt::format(R"({{ "type": "{}", "event": "discovered", "name": "{}", "ignore": {}, "ignore_message": "{}", )"
                     R"("source_path": "{}", "start_line": {}, "start_col": {}, "end_line": {}, "end_col": {} }})",
                     kind_word(e), json_escape(d.name), e.ignore ? "true" : "false",
                     json_escape(d.ignore_message != nullptr ? d.ignore_message : ""), json_escape(d.source_path),
                     d.start_line, d.start_col, d.end_line, d.end_col));
    if (e.benchmark)
      ++benchmarks_;
    else
      ++tests_;
    // An ignored case has already been counted as a test or a benchmark, so the total leaves this
    // count out: three tests with one ignored give tests 3, total 3, ignored 1.
    if (e.ignore) ++ignored_;
  }

  void listing_end(const RunTally& /*listed*/) override {
    line(fmt::format(R"({{ "type": "suite", "event": "completed", "tests": {}, "benchmarks": {}, "total": {}, )"
                     R"("ignored": {} }})",
                     tests_, benchmarks_, tests_ + benchmarks_, ignored_));
  }

  void run_start(std::size_t total, std::optional<std::uint64_t> seed) override {
    // The object is left open here so that the seed can follow when there is one; the closing
    // brace comes last.
    std::string text = fmt::format(R"({{ "type": "suite", "event": "started", "test_count": {})", total);
    if (seed) text += fmt::format(R"(, "shuffle_seed": {})", *seed);
    line(text + " }");
  }

  void case_start(const TestEntry& e) override {
    line(fmt::format(R"({{ "type": "test", "event": "started", "name": "{}" }})", json_escape(e.desc->name)));
  }

  void case_timeout(const TestEntry& e) override {
    line(fmt::format(R"({{ "type": "test", "event": "timeout", "name": "{}" }})", json_escape(e.desc->name)));
  }

  void case_result(const ResultEvent& event) override {
    const CaseRecord& r = event.record;
    // Every outcome but Ok and Ignored reads "failed", the time limit included; the fields at the
    // end of the line tell some of them apart.
    const char* word = r.outcome == CaseOutcome::Ok ? "ok" : r.outcome == CaseOutcome::Ignored ? "ignored" : "failed";
    ChunkedWrite text(out_);
    text.append(
        fmt::format(R"({{ "type": "test", "name": "{}", "event": "{}")", json_escape(r.entry.desc->name), word));
    if (settings_.time && r.time) text.append(fmt::format(R"(, "exec_time": {})", shortest_seconds(*r.time)));
    // A passed case shows its output only with show_output; an empty output leaves the field out
    // altogether.
    if (!r.output.empty() && (r.outcome != CaseOutcome::Ok || settings_.show_output)) {
      // The output is escaped straight into the line, a chunk at a time.
      text.append(R"(, "stdout": ")");
      write_json_escaped(r.output, text.sink());
      text.append("\"");
    }
    // At most one of these fields is written. A plain Failed case gets neither a message nor a
    // reason.
    if (r.outcome == CaseOutcome::FailedWithNote) {
      text.append(fmt::format(R"(, "message": "{}")", json_escape(r.note)));
    } else if (r.outcome == CaseOutcome::Ignored && r.entry.desc->ignore_message != nullptr) {
      text.append(fmt::format(R"(, "message": "{}")", json_escape(r.entry.desc->ignore_message)));
    } else if (r.outcome == CaseOutcome::TimeLimitFailed) {
      text.append(R"(, "reason": "time limit exceeded")");
    }
    // This line does not go through line(), so it brings its own line feed.
    text.append(" }\n");
    text.finish();
  }

  void run_end(const RunTally& t) override {
    std::string text =
        fmt::format(R"({{ "type": "suite", "event": "{}", "passed": {}, "failed": {}, "ignored": {}, "measured": {}, )"
                    R"("filtered_out": {})",
                    t.all_passed() ? "ok" : "failed", t.passed, t.failed, t.ignored, t.measured, t.filtered_out);
    if (t.elapsed) text += fmt::format(R"(, "exec_time": {})", shortest_seconds(*t.elapsed));
    line(text + " }");
  }

 private:
  // Taken by value so that the line feed joins the same buffer and a single write carries both.
  // The flush lets a reader follow the events while the run is still going.
  void line(std::string text) {
    text += '\n';
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
  }

  std::ostream& out_;
  ReportSettings settings_;
  std::size_t tests_ = 0;
  std::size_t benchmarks_ = 0;
  std::size_t ignored_ = 0;
};

}  // namespace

std::unique_ptr<ReportWriter> make_json_writer(std::ostream& out, ReportSettings settings) {
  return std::make_unique<JsonWriter>(out, settings);
}

}  // namespace runner
