/*
 * Ties each report format to its command-line facts and to a function that makes its writer. Four
 * small adapters give the writer factories one signature, so the constant table can hold plain
 * function pointers. The console adapters turn the colour flag into a painter; the document
 * adapters drop it.
 */
#include "formats.hpp"

#include <algorithm>
#include <array>

#include "report.hpp"

namespace runner {

namespace {

std::unique_ptr<ReportWriter> pretty(std::ostream& out, const ReportSettings& settings, bool color) {
  return make_pretty_writer(out, settings, make_painter(color));
}
std::unique_ptr<ReportWriter> terse(std::ostream& out, const ReportSettings& settings, bool color) {
  return make_terse_writer(out, settings, make_painter(color));
}
std::unique_ptr<ReportWriter> json(std::ostream& out, const ReportSettings& settings, bool /*color*/) {
  return make_json_writer(out, settings);
}
std::unique_ptr<ReportWriter> junit(std::ostream& out, const ReportSettings& settings, bool /*color*/) {
  return make_junit_writer(out, settings);
}

constexpr std::array<FormatRow, 4> kFormats{{
    {Format::pretty, "pretty", "Print verbose output;", false, true, true, pretty},
    {Format::terse, "terse", "Display one character per test;", false, true, true, terse},
    {Format::json, "json", "Output a json document;", true, false, true, json},
    {Format::junit, "junit", "Output a JUnit document", true, false, false, junit},
}};

}  // namespace

std::span<const FormatRow> formats() { return kFormats; }

// The search result is dereferenced unchecked, so each Format value must keep a row in kFormats.
const FormatRow& format_row(Format format) {
  return *std::find_if(kFormats.begin(), kFormats.end(), [format](const FormatRow& row) { return row.id == format; });
}

}  // namespace runner
