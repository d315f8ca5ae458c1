#pragma once
// What the runner records of a run: each case's result and the tally of them.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "test_entry.hpp"

namespace runner {

enum class CaseOutcome { Ok, Failed, FailedWithNote, Ignored, TimeLimitFailed };

// Whether a case with `outcome` counts as failed (and fails the run).
[[nodiscard]] bool is_failure(CaseOutcome outcome);

// One recorded result.
struct CaseRecord {
  TestEntry entry;
  CaseOutcome outcome;
  std::string note;  // FailedWithNote only
  std::optional<std::chrono::nanoseconds> time;
  std::string output;
  std::string failure;  // Failed only: the first line of the failure text
};

// Where the tally keeps a record: the list of its outcome, and its index there.
struct RecordPlace {
  CaseOutcome outcome;
  std::size_t index;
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
  // Counts a finished case and keeps its record in the list of its outcome.
  void add(CaseRecord record);
  // Where add() will keep the next record of `outcome`: a writer that needs
  // the records at the end notes their places instead of copying them.
  [[nodiscard]] RecordPlace next_place(CaseOutcome outcome) const;
  // A record that add() kept.
  [[nodiscard]] const CaseRecord& at(RecordPlace place) const;
};

}  // namespace runner
