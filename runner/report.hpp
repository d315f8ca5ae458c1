#pragma once
// The one interface through which every report format is written, and the
// writers of the four formats. All operations run on the scheduling thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "records.hpp"
#include "time_limits.hpp"

namespace runner {

// Everything a writer needs of a result.
struct ResultEvent {
  const CaseRecord& record;
  const RunTally& tally_before;  // the tally as it stood before this result
};

// The events of a listing or a run, in the order they happen. Each must be
// implemented, so that whatever stands between the scheduler and a writer
// (the log file's tee) passes every one on; a format writer starts from
// EmptyReportWriter.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  // Each operation writes and flushes its text; an I/O failure is thrown as
  // std::ios_base::failure by the stream.
  virtual void listing_start() = 0;
  virtual void case_listed(const TestEntry& entry) = 0;
  virtual void listing_end(const RunTally& listed) = 0;
  virtual void run_start(std::size_t total, std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual void case_start(const TestEntry& entry) = 0;
  virtual void case_timeout(const TestEntry& entry) = 0;
  virtual void case_result(const ResultEvent& event) = 0;
  // The summary. The verdict is the tally's, not the writer's.
  virtual void run_end(const RunTally& tally) = 0;
  // What a run stopped by an interruption shows of the cases recorded so
  // far, before the interruption line; called on the thread that handles the
  // interruption, while no result is being recorded.
  virtual void run_interrupted(const RunTally& tally) = 0;
};

// The base of the format writers: every event writes nothing until a writer
// overrides it.
class EmptyReportWriter : public ReportWriter {
 public:
  void listing_start() override {}
  void case_listed(const TestEntry& /*entry*/) override {}
  void listing_end(const RunTally& /*listed*/) override {}
  void run_start(std::size_t /*total*/, std::optional<std::uint64_t> /*shuffle_seed*/) override {}
  void case_start(const TestEntry& /*entry*/) override {}
  void case_timeout(const TestEntry& /*entry*/) override {}
  void case_result(const ResultEvent& /*event*/) override {}
  void run_end(const RunTally& /*tally*/) override {}
  void run_interrupted(const RunTally& /*tally*/) override {}
};

// What the writers know of the run besides the events.
struct ReportSettings {
  bool multi_threaded = false;
  bool show_output = false;
  std::optional<TimeOptions> time;
};

// Colour drawing for the human-readable reports; plain when colour is off.
class Painter {
 public:
  virtual ~Painter() = default;
  enum class Color { red = 1, green = 2, yellow = 3, cyan = 6 };
  virtual void paint(std::ostream& out, Color color, std::string_view word) = 0;
};
std::unique_ptr<Painter> make_painter(bool color);

std::unique_ptr<ReportWriter> make_pretty_writer(std::ostream& out, ReportSettings settings,
                                                 std::unique_ptr<Painter> painter);
std::unique_ptr<ReportWriter> make_terse_writer(std::ostream& out, ReportSettings settings,
                                                std::unique_ptr<Painter> painter);
std::unique_ptr<ReportWriter> make_json_writer(std::ostream& out, ReportSettings settings);
std::unique_ptr<ReportWriter> make_junit_writer(std::ostream& out, ReportSettings settings);

}  // namespace runner
