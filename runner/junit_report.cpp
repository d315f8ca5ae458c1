// JUnit XML: the declaration at the start of a run, the rest of the document,
// on one line, at its end.
#include <fmt/format.h>

#include "report_text.hpp"
#include "runner/escape.hpp"

namespace runner {

namespace {

class JunitWriter final : public ReportWriter {
 public:
  JunitWriter(std::ostream& out, ReportSettings settings) : out_(out), settings_(settings) {}

  // A listing in this format uses the pretty listing; these are never called.

  void run_start(std::size_t /*total*/, std::optional<std::uint64_t> /*seed*/) override {
    out_ << R"(<?xml version="1.0" encoding="UTF-8"?>)" << std::flush;
  }
  void case_result(const ResultEvent& event) override { results_.push_back(event.record); }

  bool run_end(const RunTally& t) override {
    std::string doc = "<testsuites>";
    doc += fmt::format(
        R"(<testsuite name="test" package="test" id="0" errors="0" failures="{}" tests="{}" skipped="{}" >)", t.failed,
        t.total, t.ignored);
    for (const CaseRecord& r : results_) doc += testcase(r);
    doc += "<system-out/><system-err/></testsuite></testsuites>\n";
    out_ << doc << std::flush;
    return t.all_passed();
  }

 private:
  std::string testcase(const CaseRecord& r) const {
    const std::string seconds = settings_.time && r.time ? shortest_seconds(*r.time) : "0";
    const std::string open = fmt::format(R"(<testcase classname="{}" name="{}" time="{}")", class_name(r.entry),
                                         xml_attribute(r.entry.desc->name), seconds);
    const auto system_out = [&r] { return "<system-out>" + junit_cdata(r.output) + "</system-out>"; };
    switch (r.outcome) {
      case CaseOutcome::Ok:
        if (settings_.show_output && !r.output.empty()) return open + ">" + system_out() + "</testcase>";
        return open + "/>";
      case CaseOutcome::Failed:
      case CaseOutcome::FailedWithNote: {
        std::string s = open + ">";
        const std::string& reason = r.outcome == CaseOutcome::Failed ? r.failure : r.note;
        s += fmt::format(R"(<failure message="{}" type="assert"/>)", xml_attribute(reason));
        if (!r.output.empty()) s += system_out();
        return s + "</testcase>";
      }
      case CaseOutcome::TimeLimitFailed: return open + R"(><failure type="timeout"/></testcase>)";
      case CaseOutcome::Ignored: {
        // In its place among the results, so that the document's counts and
        // its elements agree for every reader.
        const char* reason = r.entry.desc->ignore_message;
        if (reason == nullptr) return open + "><skipped/></testcase>";
        return open + fmt::format(R"(><skipped message="{}"/></testcase>)", xml_attribute(reason));
      }
    }
    return {};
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
  std::vector<CaseRecord> results_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_writer(std::ostream& out, ReportSettings settings) {
  return std::make_unique<JunitWriter>(out, settings);
}

}  // namespace runner
