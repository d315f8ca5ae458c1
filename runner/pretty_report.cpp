// The pretty report: one line per case, then the sections and the summary.
#include <fmt/format.h>

#include "report_text.hpp"

namespace runner {

namespace {

using Color = Painter::Color;

// The two counters serve the listing only; the figures of a run come from the tally given to
// run_end.
class PrettyWriter final : public ConsoleWriter {
 public:
  using ConsoleWriter::ConsoleWriter;

  void case_listed(const TestEntry& entry) override {
    out_ << entry.desc->name << ": " << kind_word(entry) << '\n';
    if (entry.benchmark)
      ++benchmarks_;
    else
      ++tests_;
  }
  // Uses the writer's own counts, not the tally. One listed test gives a blank line and "1 test, 0
  // benchmarks"; an empty listing has no blank line before its totals.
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
  // With one thread case_start has already written the start of the line, so only the outcome is
  // added. With several, the whole line is written here, so that cases running at once cannot
  // break into each other's lines.
  void case_result(const ResultEvent& event) override {
    const CaseRecord& r = event.record;
    if (settings_.multi_threaded) out_ << "test " << r.entry.desc->name << " ... ";
    switch (r.outcome) {
      case CaseOutcome::Ok: painter_->paint(out_, Color::green, "ok"); break;
      case CaseOutcome::Failed:
      case CaseOutcome::FailedWithNote: painter_->paint(out_, Color::red, "FAILED"); break;
      case CaseOutcome::TimeLimitFailed: painter_->paint(out_, Color::red, "FAILED (time limit exceeded)"); break;
      case CaseOutcome::Ignored:
        // The null check must stay ahead of the formatting, as fmt cannot format a null C string.
        if (r.entry.desc->ignore_message != nullptr) {
          painter_->paint(out_, Color::yellow, fmt::format("ignored, {}", r.entry.desc->ignore_message));
        } else {
          painter_->paint(out_, Color::yellow, "ignored");
        }
        break;
    }
    // write_time dereferences both optionals unchecked, so both are tested here.
    if (settings_.time && r.time) write_time(r);
    out_ << '\n' << std::flush;
  }
  void run_end(const RunTally& tally) override {
    write_sections_and_summary(out_, *painter_, tally, settings_.show_output, true);
    out_ << std::flush;
  }

 private:
  void write_time(const CaseRecord& r) {
    const auto& limits = settings_.time->for_kind(r.entry.desc->kind);
    const std::string text = fmt::format("<{}s>", seconds_text(*r.time, 3));
    out_ << ' ';
    // The critical limit is tested first, or a time past both limits would show as a mere warning.
    // With warn at 0.5 s and critical at 1 s, 1.2 s is red, 0.5 s yellow and 0.3 s plain.
    if (*r.time >= limits.critical)
      painter_->paint(out_, Color::red, text);
    else if (*r.time >= limits.warn)
      painter_->paint(out_, Color::yellow, text);
    else
      out_ << text;
  }

  std::size_t tests_ = 0;
  std::size_t benchmarks_ = 0;
};

}  // namespace

std::unique_ptr<ReportWriter> make_pretty_writer(std::ostream& out, ReportSettings settings,
                                                 std::unique_ptr<Painter> painter) {
  return std::make_unique<PrettyWriter>(out, settings, std::move(painter));
}

}  // namespace runner
