// JUnit XML: the declaration at the start of a run, the rest of the document,
// on one line, at its end.
#include <fmt/format.h>

#include "report_text.hpp"
#include "runner/escape.hpp"

namespace runner {

namespace {

class JunitWriter final : public EmptyReportWriter {
 public:
  JunitWriter(std::ostream& out, ReportSettings settings) : out_(out), settings_(settings) {}

  // A listing in this format is the pretty listing, so only the events of a
  // run reach this writer.
  void run_start(std::size_t /*total*/, std::optional<std::uint64_t> /*seed*/) override {
    out_ << R"(<?xml version="1.0" encoding="UTF-8"?>)" << std::flush;
  }
  // The tally keeps the record with its output; only its place is noted.
  void case_result(const ResultEvent& event) override {
    results_.push_back(event.tally_before.next_place(event.record.outcome));
  }

  void run_end(const RunTally& t) override {
    ChunkedWrite doc(out_);
    doc.append("<testsuites>");
    doc.append(fmt::format(
        R"(<testsuite name="test" package="test" id="0" errors="0" failures="{}" tests="{}" skipped="{}" >)", t.failed,
        t.total, t.ignored));
    for (const RecordPlace& place : results_) write_testcase(doc, t.at(place));
    doc.append("<system-out/><system-err/></testsuite></testsuites>\n");
    doc.finish();
  }

 private:
  void write_testcase(ChunkedWrite& doc, const CaseRecord& r) const {
    const std::string seconds = settings_.time && r.time ? shortest_seconds(*r.time) : "0";
    doc.append(fmt::format(R"(<testcase classname="{}" name="{}" time="{}")", class_name(r.entry),
                           xml_attribute(r.entry.desc->name), seconds));
    switch (r.outcome) {
      case CaseOutcome::Ok:
        if (!settings_.show_output || r.output.empty()) return doc.append("/>");
        doc.append(">");
        write_system_out(doc, r.output);
        return doc.append("</testcase>");
      case CaseOutcome::Failed:
      case CaseOutcome::FailedWithNote: {
        const std::string& reason = r.outcome == CaseOutcome::Failed ? r.failure : r.note;
        doc.append(fmt::format(R"(><failure message="{}" type="assert"/>)", xml_attribute(reason)));
        if (!r.output.empty()) write_system_out(doc, r.output);
        return doc.append("</testcase>");
      }
      case CaseOutcome::TimeLimitFailed: return doc.append(R"(><failure type="timeout"/></testcase>)");
      case CaseOutcome::Ignored: {
        // In its place among the results, so that the document's counts and
        // its elements agree for every reader.
        const char* reason = r.entry.desc->ignore_message;
        if (reason == nullptr) return doc.append("><skipped/></testcase>");
        return doc.append(fmt::format(R"(><skipped message="{}"/></testcase>)", xml_attribute(reason)));
      }
    }
  }

  static void write_system_out(ChunkedWrite& doc, std::string_view output) {
    doc.append("<system-out>");
    write_junit_cdata(output, doc.sink());
    doc.append("</system-out>");
  }

  static std::string class_name(const TestEntry& e) {
    switch (e.desc->kind) {
      case CaseKind::unit: return "unit";
      case CaseKind::integration: return "integration";
      case CaseKind::documentation: return "doc";
      default: return "test";
    }
  }

  std::ostream& out_;
  ReportSettings settings_;
  std::vector<RecordPlace> results_;  // in the order they were reported
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_writer(std::ostream& out, ReportSettings settings) {
  return std::make_unique<JunitWriter>(out, settings);
}

}  // namespace runner
