#pragma once
// What the runner records of a run, and the one interface through which every
// report format is written. All operations run on the scheduling thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "options.hpp"
#include "runner/case.hpp"

namespace runner {

enum class CaseOutcome { Ok, Failed, FailedWithNote, Ignored, TimeLimitFailed };

// A case as the runner sees it after selection: its descriptor, with the
// ignore mark as the ignored mode left it.
struct TestEntry {
  const CaseDescriptor* desc;
  bool ignore;
  bool benchmark = false;
};

// One recorded result.
struct CaseRecord {
  TestEntry entry;
  CaseOutcome outcome;
  std::string note;  // FailedWithNote only
  std::optional<std::chrono::nanoseconds> time;
  std::string output;
  std::string failure;  // Failed only: the first line of the failure text
};

struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::vector<CaseRecord> failures;       // in the order the cases finished
  std::vector<CaseRecord> time_failures;  // likewise
  std::vector<CaseRecord> passes;         // kept for --show-output
  std::vector<CaseRecord> ignores;
  std::optional<std::chrono::nanoseconds> elapsed;

  [[nodiscard]] bool all_passed() const { return failed == 0; }
};

// Everything a writer needs of a result.
struct ResultEvent {
  const CaseRecord& record;
  const RunTally& tally_before;  // the tally as it stood before this result
};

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
  // Returns whether no case failed.
  virtual bool run_end(const RunTally& tally) = 0;
};

// What the writers know of the run besides the events.
struct ReportSettings {
  bool color = false;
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

// Shared text helpers of the writers.
std::string kind_word(const TestEntry& entry);                          // "test" or "benchmark"
std::string seconds_text(std::chrono::nanoseconds time, int decimals);  // fixed decimals
std::string shortest_seconds(std::chrono::nanoseconds time);            // fewest digits, no exponent

}  // namespace runner
