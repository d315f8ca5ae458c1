// The reports that people read: pretty (one line per case) and terse (one
// character per case), with the colour painter they share.
#include <algorithm>

#include <fmt/format.h>

#include "platform/terminal.hpp"
#include "platform/utf8.hpp"
#include "report.hpp"

namespace runner {

namespace {

// Stands in when colours are off or cannot be opened, so the writers call paint without asking
// which case applies.
class PlainPainter final : public Painter {
 public:
  void paint(std::ostream& out, Color /*color*/, std::string_view word) override { out << word; }
};

class TerminalPainter final : public Painter {
 public:
  explicit TerminalPainter(std::unique_ptr<platform::TerminalColors> colors) : colors_(std::move(colors)) {}
  void paint(std::ostream& out, Color color, std::string_view word) override {
    // The enumerator's number is passed on as the colour, so the values of Color must agree with
    // what begin_color expects.
    colors_->begin_color(out, static_cast<int>(color));
    out << word;
    colors_->end_color(out);
  }

 private:
  std::unique_ptr<platform::TerminalColors> colors_;
};

using Color = Painter::Color;

// A section: heading, the output blocks of the cases that printed something,
// in finishing order, then the heading again and the sorted names.
void write_section(std::ostream& out, std::string_view heading, const std::vector<CaseRecord>& records) {
  out << '\n' << heading << ":\n";
  const bool any_output =
      std::any_of(records.begin(), records.end(), [](const CaseRecord& r) { return !r.output.empty(); });
  // When no case printed anything, the blocks are skipped and the two headings follow each other
  // directly.
  if (any_output) {
    out << '\n';
    for (const CaseRecord& r : records) {
      if (r.output.empty()) continue;
      out << "---- " << r.entry.desc->name << " stdout ----\n" << platform::to_valid_utf8(r.output) << '\n';
    }
  }
  out << '\n' << heading << ":\n";
  // Sorts views of the names, not the records, which keep their finishing order. The views must
  // not outlive the records.
  std::vector<std::string_view> names;
  for (const CaseRecord& r : records) names.push_back(r.entry.desc->name);
  std::sort(names.begin(), names.end());
  for (const auto name : names) out << "    " << name << '\n';
}

void write_sections_and_summary(std::ostream& out, Painter& painter, const RunTally& tally, bool show_output,
                                bool time_failures_section) {
  if (show_output) write_section(out, "successes", tally.passes);
  if (!tally.all_passed()) {
    // The pretty report writes each list that is not empty; the terse one
    // writes the failures section whenever a case failed, and never lists the
    // time-limit failures.
    if (!tally.failures.empty() || !time_failures_section) write_section(out, "failures", tally.failures);
    // With failures empty and time_failures not, the pretty report writes this section alone,
    // while the terse one has written a failures section without names.
    if (time_failures_section && !tally.time_failures.empty()) {
      write_section(out, "failures (time limit exceeded)", tally.time_failures);
    }
  }
  out << "\ntest result: ";
  if (tally.all_passed())
    painter.paint(out, Color::green, "ok");
  else
    painter.paint(out, Color::red, "FAILED");
  out << fmt::format(". {} passed; {} failed; {} ignored; {} measured; {} filtered out", tally.passed, tally.failed,
                     tally.ignored, tally.measured, tally.filtered_out);
  // The elapsed time is optional, and without it the line ends after the counts. 1234 ms reads
  // "finished in 1.23s".
  if (tally.elapsed) out << "; finished in " << seconds_text(*tally.elapsed, 2) << 's';
  out << "\n\n";
}

void write_run_start(std::ostream& out, std::size_t total, std::optional<std::uint64_t> seed) {
  out << "\nrunning " << total << (total == 1 ? " test" : " tests");
  if (seed) out << " (shuffle seed: " << *seed << ')';
  out << '\n' << std::flush;
}

// The 60 seconds are fixed text: the caller decides when a case counts as timed out.
void write_timeout(std::ostream& out, const TestEntry& entry) {
  out << "test " << entry.desc->name << " has been running for over 60 seconds\n" << std::flush;
}

// Writes one line per case. With one thread, case_start writes the name and case_result completes
// the line; with several, case_result writes all of it, so that lines of concurrent cases do not
// mix. The stream is held by reference and must outlive the writer.
class PrettyWriter final : public ReportWriter {
 public:
  PrettyWriter(std::ostream& out, ReportSettings settings, std::unique_ptr<Painter> painter)
      : out_(out), settings_(settings), painter_(std::move(painter)) {}

  void listing_start() override {}
  void case_listed(const TestEntry& entry) override {
    out_ << entry.desc->name << ": " << kind_word(entry) << '\n';
    if (entry.benchmark)
      ++benchmarks_;
    else
      ++tests_;
  }
  // Counts come from the case_listed calls, not from the tally, so every listed case must have
  // passed through there first. An empty listing gets no blank line before "0 tests, 0
  // benchmarks".
  void listing_end(const RunTally& /*listed*/) override {
    if (tests_ + benchmarks_ > 0) out_ << '\n';
    out_ << tests_ << (tests_ == 1 ? " test, " : " tests, ") << benchmarks_
         << (benchmarks_ == 1 ? " benchmark\n" : " benchmarks\n") << std::flush;
  }
  void run_start(std::size_t total, std::optional<std::uint64_t> seed) override { write_run_start(out_, total, seed); }
  void case_start(const TestEntry& entry) override {
    // With one thread the name shows while the case runs, so a hang is visible.
    if (!settings_.multi_threaded) out_ << "test " << entry.desc->name << " ... " << std::flush;
  }
  void case_timeout(const TestEntry& entry) override { write_timeout(out_, entry); }
  void case_result(const ResultEvent& event) override {
    const CaseRecord& r = event.record;
    // Counterpart of the test in case_start: the two conditions must stay opposite, or the name
    // appears twice or not at all.
    if (settings_.multi_threaded) out_ << "test " << r.entry.desc->name << " ... ";
    switch (r.outcome) {
      case CaseOutcome::Ok: painter_->paint(out_, Color::green, "ok"); break;
      case CaseOutcome::Failed:
      case CaseOutcome::FailedWithNote: painter_->paint(out_, Color::red, "FAILED"); break;
      case CaseOutcome::TimeLimitFailed: painter_->paint(out_, Color::red, "FAILED (time limit exceeded)"); break;
      case CaseOutcome::Ignored:
        if (r.entry.desc->ignore_message != nullptr) {
          painter_->paint(out_, Color::yellow, fmt::format("ignored, {}", r.entry.desc->ignore_message));
        } else {
          painter_->paint(out_, Color::yellow, "ignored");
        }
        break;
    }
    // write_time dereferences both optionals, so both are tested here.
    if (settings_.time && r.time) write_time(r);
    out_ << '\n' << std::flush;
  }
  bool run_end(const RunTally& tally) override {
    write_sections_and_summary(out_, *painter_, tally, settings_.show_output, true);
    out_ << std::flush;
    return tally.all_passed();
  }

 private:
  void write_time(const CaseRecord& r) {
    // The limits depend on the kind of the case. The critical limit is tested first, so a time
    // that reaches both is red, and a time equal to a limit already counts as reaching it. 1500 ms
    // is shown as "<1.500s>".
    const auto& limits = settings_.time->for_kind(r.entry.desc->kind);
    const std::string text = "<" + seconds_text(*r.time, 3) + "s>";
    out_ << ' ';
    if (*r.time >= limits.critical)
      painter_->paint(out_, Color::red, text);
    else if (*r.time >= limits.warn)
      painter_->paint(out_, Color::yellow, text);
    else
      out_ << text;
  }

  std::ostream& out_;
  ReportSettings settings_;
  std::unique_ptr<Painter> painter_;
  std::size_t tests_ = 0;
  std::size_t benchmarks_ = 0;
};

// Writes one mark per passed or ignored case and a full line per failure. column_ counts the marks
// on the open line, done_ all finished cases including failures, and total_ comes from run_start,
// which must therefore precede the first result.
class TerseWriter final : public ReportWriter {
 public:
  TerseWriter(std::ostream& out, ReportSettings settings, std::unique_ptr<Painter> painter)
      : out_(out), settings_(settings), painter_(std::move(painter)) {}

  void listing_start() override {}
  void case_listed(const TestEntry& entry) override { out_ << entry.desc->name << ": " << kind_word(entry) << '\n'; }
  void listing_end(const RunTally& /*listed*/) override { out_ << std::flush; }
  void run_start(std::size_t total, std::optional<std::uint64_t> seed) override {
    total_ = total;
    write_run_start(out_, total, seed);
  }
  void case_start(const TestEntry& /*entry*/) override {}
  void case_timeout(const TestEntry& entry) override { write_timeout(out_, entry); }
  void case_result(const ResultEvent& event) override {
    const CaseRecord& r = event.record;
    if (r.outcome == CaseOutcome::Ok || r.outcome == CaseOutcome::Ignored) {
      ++done_;
      if (r.outcome == CaseOutcome::Ok)
        painter_->paint(out_, Color::green, ".");
      else
        painter_->paint(out_, Color::yellow, "i");
      // A full line ends with the progress so far: after 87 marks of 200 cases and no failure it
      // reads " 87/200", and the next mark starts a new line.
      if (++column_ == kLineWidth) {
        out_ << ' ' << done_ << '/' << total_ << '\n';
        column_ = 0;
      }
    } else {
      // A failure needs a line of its own, so an open line of marks is closed first. done_ is
      // raised only afterwards: three passes and then a failure out of 10 give "... 3/10", then
      // the failure's line, and done_ is 4.
      if (column_ != 0) {
        out_ << ' ' << done_ << '/' << total_ << '\n';
        column_ = 0;
      }
      ++done_;
      out_ << r.entry.desc->name << " --- ";
      painter_->paint(out_, Color::red, "FAILED");
      out_ << '\n';
    }
    // Marks are written without a line feed, so they are flushed one by one to show progress.
    out_ << std::flush;
  }
  bool run_end(const RunTally& tally) override {
    write_sections_and_summary(out_, *painter_, tally, settings_.show_output, false);
    // For a run of a single ignored case the mark "i" cannot tell the reason, so it is written out
    // here. The size is tested before ignores[0] is read.
    if (tally.total == 1 && tally.ignores.size() == 1 && tally.ignores[0].entry.desc->ignore_message != nullptr) {
      out_ << "test: " << tally.ignores[0].entry.desc->name
           << ", ignore_message: " << tally.ignores[0].entry.desc->ignore_message << "\n\n";
    }
    out_ << std::flush;
    return tally.all_passed();
  }

 private:
  static constexpr std::size_t kLineWidth = 87;
  std::ostream& out_;
  ReportSettings settings_;
  std::unique_ptr<Painter> painter_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  std::size_t column_ = 0;
};

}  // namespace

std::unique_ptr<Painter> make_painter(bool color) {
  if (color) {
    // A null result means that no colours are available, and the plain painter below is used
    // although colour was asked for.
    if (auto colors = platform::open_terminal_colors()) return std::make_unique<TerminalPainter>(std::move(colors));
  }
  return std::make_unique<PlainPainter>();
}

std::unique_ptr<ReportWriter> make_pretty_writer(std::ostream& out, ReportSettings settings,
                                                 std::unique_ptr<Painter> painter) {
  return std::make_unique<PrettyWriter>(out, settings, std::move(painter));
}

std::unique_ptr<ReportWriter> make_terse_writer(std::ostream& out, ReportSettings settings,
                                                std::unique_ptr<Painter> painter) {
  return std::make_unique<TerseWriter>(out, settings, std::move(painter));
}

std::string kind_word(const TestEntry& entry) { return entry.benchmark ? "benchmark" : "test"; }

std::string seconds_text(std::chrono::nanoseconds time, int decimals) {
  // The inner {} takes decimals as the precision: 1234567890 ns with 2 decimals gives "1.23". The
  // unit is left to the caller.
  return fmt::format("{:.{}f}", std::chrono::duration<double>(time).count(), decimals);
}

std::string shortest_seconds(std::chrono::nanoseconds time) {
  // {} gives the fewest digits that read back as the same double, but may use
  // an exponent; move the decimal point by hand instead.
  std::string text = fmt::format("{}", std::chrono::duration<double>(time).count());
  std::string sign;
  // The sign is set aside so that the positions below count from the first digit.
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const auto e = text.find('e');
  if (e == std::string::npos) {
    // A whole number loses its ".0", so "2.0" becomes "2".
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return sign + text;
  }
  const int exponent = std::stoi(text.substr(e + 1));
  std::string mantissa = text.substr(0, e);
  const auto dot = mantissa.find('.');
  // Number of digits that stand before the decimal point once the exponent is applied; zero or
  // less means that the value starts with "0.". It must be worked out before the dot is erased
  // from the mantissa.
  const int point = (dot == std::string::npos ? static_cast<int>(mantissa.size()) : static_cast<int>(dot)) + exponent;
  if (dot != std::string::npos) mantissa.erase(dot, 1);
  const int digits = static_cast<int>(mantissa.size());
  // 150 ns is "1.5e-07": the dot is at 1, so point is 1 - 7 = -6, and six zeros followed by "15"
  // give "0.00000015".
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + mantissa;
  // The point lies at or past the last digit, so zeros fill the gap: mantissa "1.2" with exponent
  // 3 has point 4 and two digits, which gives "1200".
  if (point >= digits) return sign + mantissa + std::string(static_cast<std::size_t>(point - digits), '0');
  // The point falls inside the digits: "1.25" with exponent 1 has point 2 and becomes "12.5".
  return sign + mantissa.substr(0, static_cast<std::size_t>(point)) + "." +
         mantissa.substr(static_cast<std::size_t>(point));
}

}  // namespace runner
