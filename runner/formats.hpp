#pragma once
// The report formats, one row each: what the command line knows of a format
// (its name, its line in the help, whether it needs -Z unstable-options,
// whether it is a report for a person) and what the report set-up makes of it
// (its writer, and the format its listing takes).

#include <memory>
#include <ostream>
#include <span>
#include <string_view>

namespace runner {

class ReportWriter;
struct ReportSettings;

enum class Format { pretty, terse, json, junit };

struct FormatRow {
  Format id;
  std::string_view name;
  std::string_view help;  // its line of --format's description, after "{name} = "
  bool unstable;          // accepted only together with -Z unstable-options
  // A report for a person on the console: the --logfile warning goes on
  // standard output just before it (the others carry a document there).
  bool console;
  // Whether a listing in this format has a form of its own; if not, it is
  // the pretty listing.
  bool lists_itself;
  std::unique_ptr<ReportWriter> (*make)(std::ostream& out, const ReportSettings& settings, bool color);
};

// Every format, in the order the help lists them.
std::span<const FormatRow> formats();

const FormatRow& format_row(Format format);

}  // namespace runner
