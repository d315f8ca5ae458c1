/*
 * Files each finished case by its outcome: add() raises one counter and appends the record to one
 * list, and a place taken from next_place() just before that add() later finds the record through
 * at().
 */
#include "records.hpp"

namespace runner {

namespace {

// The list in which the tally keeps the records of `outcome`.
template <class Tally>
auto& kept_records(Tally& tally, CaseOutcome outcome) {
  switch (outcome) {
    case CaseOutcome::Ok: return tally.passes;
    case CaseOutcome::Failed:
    case CaseOutcome::FailedWithNote: return tally.failures;
    case CaseOutcome::TimeLimitFailed: return tally.time_failures;
    case CaseOutcome::Ignored: break;
  }
  return tally.ignores;
}

}  // namespace

bool is_failure(CaseOutcome outcome) {
  switch (outcome) {
    case CaseOutcome::Failed:
    case CaseOutcome::FailedWithNote:
    case CaseOutcome::TimeLimitFailed: return true;
    case CaseOutcome::Ok:
    case CaseOutcome::Ignored: break;
  }
  return false;
}

void RunTally::add(CaseRecord record) {
  if (is_failure(record.outcome))
    ++failed;
  else if (record.outcome == CaseOutcome::Ok)
    ++passed;
  else
    ++ignored;
  kept_records(*this, record.outcome).push_back(std::move(record));
}

// Both Failed and FailedWithNote share a list: with two records in failures, either gives index 2.
RecordPlace RunTally::next_place(CaseOutcome outcome) const { return {outcome, kept_records(*this, outcome).size()}; }

// Throws std::out_of_range if the record is not added yet; a later add() to the same list can
// invalidate the reference.
const CaseRecord& RunTally::at(RecordPlace place) const { return kept_records(*this, place.outcome).at(place.index); }

}  // namespace runner
