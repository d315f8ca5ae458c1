/*
 * Lays out the text that people read at the end of a run, picks how words are coloured, gathers
 * long text into chunks and turns durations into seconds. Both functions that end a report build
 * on write_section, so an interrupted run and a finished one show failures in the same layout.
 * Colour goes through the Painter given by the caller, while the time helpers only return strings.
 * Text given to ChunkedWrite may stay in memory until finish, so its user must end with that call.
 */
#include "report_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/terminal.hpp"

namespace runner {

namespace {

class PlainPainter final : public Painter {
 public:
  void paint(std::ostream& out, Color /*color*/, std::string_view word) override { out << word; }
};

class TerminalPainter final : public Painter {
 public:
  explicit TerminalPainter(std::unique_ptr<platform::TerminalColors> colors) : colors_(std::move(colors)) {}
  void paint(std::ostream& out, Color color, std::string_view word) override {
    // The enumerator's number is passed on as it is, so renumbering Color changes what begin_color
    // receives.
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
  // When no case printed anything, the blocks and their blank line are left out and the two
  // headings follow each other.
  if (any_output) {
    out << '\n';
    for (const CaseRecord& r : records) {
      if (r.output.empty()) continue;
      out << "---- " << r.entry.desc->name << " stdout ----\n";
      // Captured output may hold any bytes, so it goes through write_valid_utf8, and each piece is
      // written as it comes.
      write_valid_utf8(r.output, [&out](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      });
      out << '\n';
    }
  }
  out << '\n' << heading << ":\n";
  // Sorting views leaves the records in finishing order; equal names are all kept.
  std::vector<std::string_view> names;
  for (const CaseRecord& r : records) names.push_back(r.entry.desc->name);
  std::sort(names.begin(), names.end());
  for (const auto name : names) out << "    " << name << '\n';
}

}  // namespace

void ChunkedWrite::append(std::string_view text) {
  gathered_ += text;
  // Checked after appending, so a piece is never split and one write can exceed kEscapeChunk.
  if (gathered_.size() >= kEscapeChunk) write_gathered();
}

TextSink ChunkedWrite::sink() {
  // The sink holds a pointer to this object and must not be used after it is gone.
  return [this](std::string_view piece) { append(piece); };
}

void ChunkedWrite::finish() {
  write_gathered();
  out_.flush();
}

void ChunkedWrite::write_gathered() {
  out_.write(gathered_.data(), static_cast<std::streamsize>(gathered_.size()));
  gathered_.clear();
}

std::unique_ptr<Painter> make_painter(bool color) {
  if (color) {
    // If no terminal colours can be opened, control falls through to the plain painter, so the
    // result is never null.
    if (auto colors = platform::open_terminal_colors()) return std::make_unique<TerminalPainter>(std::move(colors));
  }
  return std::make_unique<PlainPainter>();
}

void write_failure_sections(std::ostream& out, const RunTally& tally) {
  if (!tally.failures.empty()) write_section(out, "failures", tally.failures);
  if (!tally.time_failures.empty()) write_section(out, "failures (time limit exceeded)", tally.time_failures);
  out << std::flush;
}

void ConsoleWriter::run_interrupted(const RunTally& tally) { write_failure_sections(out_, tally); }

void write_sections_and_summary(std::ostream& out, Painter& painter, const RunTally& tally, bool show_output,
                                bool time_failures_section) {
  if (show_output) write_section(out, "successes", tally.passes);
  if (!tally.all_passed()) {
    // With failures empty but the run not passed, a false time_failures_section still writes this
    // section, as two headings without names; a true one skips it.
    if (!tally.failures.empty() || !time_failures_section) write_section(out, "failures", tally.failures);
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
  if (tally.elapsed) out << "; finished in " << seconds_text(*tally.elapsed, 2) << 's';
  // Nothing is flushed here, so the caller has to do it.
  out << "\n\n";
}

void write_run_start(std::ostream& out, std::size_t total, std::optional<std::uint64_t> seed) {
  out << "\nrunning " << total << (total == 1 ? " test" : " tests");
  if (seed) out << " (shuffle seed: " << *seed << ')';
  out << '\n' << std::flush;
}

// The line is the runner's own and names 60 seconds, the scheduler's default
// threshold (ScheduleSettings::long_running_after); only our tests shorten it.
void write_timeout(std::ostream& out, const TestEntry& entry) {
  out << "test " << entry.desc->name << " has been running for over 60 seconds\n" << std::flush;
}

std::string kind_word(const TestEntry& entry) { return entry.benchmark ? "benchmark" : "test"; }

std::string seconds_text(std::chrono::nanoseconds time, int decimals) {
  // The inner braces take decimals: 1.5 seconds with 3 gives 1.500.
  return fmt::format("{:.{}f}", std::chrono::duration<double>(time).count(), decimals);
}

std::string shortest_seconds(std::chrono::nanoseconds time) {
  // {} gives the fewest digits that read back as the same double, but may use
  // an exponent; move the decimal point by hand instead.
  std::string text = fmt::format("{}", std::chrono::duration<double>(time).count());
  std::string sign;
  // The sign is set aside so that the position arithmetic below counts digits only.
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const auto e = text.find('e');
  if (e == std::string::npos) {
    // A whole number such as 2.0 is cut to 2, while 0.5 stays.
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return sign + text;
  }
  const int exponent = std::stoi(text.substr(e + 1));
  std::string mantissa = text.substr(0, e);
  const auto dot = mantissa.find('.');
  // The number of digits that belong before the decimal point, which may be negative or exceed the
  // digits there are. For 1.5e-06 the dot is at 1 and the exponent is -6, giving -5, so five zeros
  // go before 15: 0.0000015.
  const int point = (dot == std::string::npos ? static_cast<int>(mantissa.size()) : static_cast<int>(dot)) + exponent;
  if (dot != std::string::npos) mantissa.erase(dot, 1);
  const int digits = static_cast<int>(mantissa.size());
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + mantissa;
  // Digits 15 with point 4 are padded to 1500.
  if (point >= digits) return sign + mantissa + std::string(static_cast<std::size_t>(point - digits), '0');
  // Here the point falls inside the digits: 12345 with point 2 becomes 12.345.
  return sign + mantissa.substr(0, static_cast<std::size_t>(point)) + "." +
         mantissa.substr(static_cast<std::size_t>(point));
}

}  // namespace runner
