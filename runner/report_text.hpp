#pragma once
// Text helpers that the report writers share: words and times for every
// format, and the painters and sections of the two that people read.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report.hpp"
#include "runner/escape.hpp"

namespace runner {

// What the pretty and the terse writers share: the stream, the settings and
// the painter.
class ConsoleWriter : public EmptyReportWriter {
 public:
  ConsoleWriter(std::ostream& out, ReportSettings settings, std::unique_ptr<Painter> painter)
      : out_(out), settings_(std::move(settings)), painter_(std::move(painter)) {}

  // The failures so far, their output blocks and their names, as the end of
  // a run shows them, without the summary line.
  void run_interrupted(const RunTally& tally) override;

 protected:
  std::ostream& out_;
  ReportSettings settings_;
  std::unique_ptr<Painter> painter_;
};

// Report text handed to the stream in writes of about one chunk: appended
// text is gathered and written once it outgrows a chunk, the rest at finish,
// which also flushes. A text shorter than a chunk (a JSON line without a
// large output) thus reaches the stream in one write, and a case's escaped
// output is never held whole.
class ChunkedWrite {
 public:
  explicit ChunkedWrite(std::ostream& out) : out_(out) {}
  void append(std::string_view text);
  // A sink for the escapers that appends what it receives.
  [[nodiscard]] TextSink sink();
  void finish();

 private:
  void write_gathered();

  std::ostream& out_;
  std::string gathered_;
};

std::string kind_word(const TestEntry& entry);                          // "test" or "benchmark"
std::string seconds_text(std::chrono::nanoseconds time, int decimals);  // fixed decimals
std::string shortest_seconds(std::chrono::nanoseconds time);            // fewest digits, no exponent

// "\nrunning N tests[ (shuffle seed: S)]\n", flushed.
void write_run_start(std::ostream& out, std::size_t total, std::optional<std::uint64_t> seed);
// The notice for a case still running when the scheduler's long-run
// threshold passes (ScheduleSettings::long_running_after), flushed. Its text
// names 60 seconds, that threshold in every run of a suite; only our tests
// shorten the threshold, and the text stays.
void write_timeout(std::ostream& out, const TestEntry& entry);
// The successes and failures sections and the summary line. The pretty
// report writes each list that is not empty and a section for the time-limit
// failures; the terse one writes the failures section whenever a case
// failed, and never lists the time-limit failures.
// The failures sections alone (the output blocks and the names, the
// time-limit failures too), when any case failed.
void write_failure_sections(std::ostream& out, const RunTally& tally);
void write_sections_and_summary(std::ostream& out, Painter& painter, const RunTally& tally, bool show_output,
                                bool time_failures_section);

}  // namespace runner
