// The terse report: one character per passing or ignored case, a line per
// failed one, then the sections and the summary.
#include <fmt/format.h>

#include "report_text.hpp"

namespace runner {

namespace {

using Color = Painter::Color;

// Passing and ignored cases share a row of marks that stays open between events. `column_` counts
// the marks in that row, while `done_` counts every finished case of the run, failed ones
// included, so the two differ after the first full row or failure.
class TerseWriter final : public ConsoleWriter {
 public:
  using ConsoleWriter::ConsoleWriter;

  void case_listed(const TestEntry& entry) override { out_ << entry.desc->name << ": " << kind_word(entry) << '\n'; }
  void listing_end(const RunTally& /*listed*/) override { out_ << std::flush; }
  void run_start(std::size_t total, std::optional<std::uint64_t> seed) override {
    total_ = total;
    write_run_start(out_, total, seed);
  }
  void case_timeout(const TestEntry& entry) override { write_timeout(out_, entry); }
  void case_result(const ResultEvent& event) override {
    const CaseRecord& r = event.record;
    if (r.outcome == CaseOutcome::Ok || r.outcome == CaseOutcome::Ignored) {
      ++done_;
      if (r.outcome == CaseOutcome::Ok)
        painter_->paint(out_, Color::green, ".");
      else
        painter_->paint(out_, Color::yellow, "i");
      // The 87th mark closes the row with the running count, such as " 87/200". Setting `column_`
      // to zero keeps a failure that comes next from writing the count twice.
      if (++column_ == kLineWidth) {
        out_ << ' ' << done_ << '/' << total_ << '\n';
        column_ = 0;
      }
    } else {
      // A failure needs a line of its own, so an open row is closed first. `done_` rises only
      // afterwards: with 5 marks out of 20 the row ends in " 5/20", without the failed case.
      if (column_ != 0) {
        out_ << ' ' << done_ << '/' << total_ << '\n';
        column_ = 0;
      }
      ++done_;
      out_ << r.entry.desc->name << " --- ";
      painter_->paint(out_, Color::red, "FAILED");
      out_ << '\n';
    }
    // A row of marks has no line break until it closes, so without this flush progress could sit
    // unseen in the stream's buffer.
    out_ << std::flush;
  }
  void run_end(const RunTally& tally) override {
    write_sections_and_summary(out_, *painter_, tally, settings_.show_output, false);
    if (tally.total == 1 && tally.ignores.size() == 1 && tally.ignores[0].entry.desc->ignore_message != nullptr) {
      out_ << "test: " << tally.ignores[0].entry.desc->name
           << ", ignore_message: " << tally.ignores[0].entry.desc->ignore_message << "\n\n";
    }
    out_ << std::flush;
  }

 private:
  static constexpr std::size_t kLineWidth = 87;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  std::size_t column_ = 0;
};

}  // namespace

std::unique_ptr<ReportWriter> make_terse_writer(std::ostream& out, ReportSettings settings,
                                                std::unique_ptr<Painter> painter) {
  return std::make_unique<TerseWriter>(out, settings, std::move(painter));
}

}  // namespace runner
