#include "records.hpp"

namespace runner {

void RunTally::add(CaseRecord record) {
  switch (record.outcome) {
    case CaseOutcome::Ok:
      ++passed;
      passes.push_back(std::move(record));
      break;
    case CaseOutcome::Failed:
    case CaseOutcome::FailedWithNote:
      ++failed;
      failures.push_back(std::move(record));
      break;
    case CaseOutcome::TimeLimitFailed:
      ++failed;
      time_failures.push_back(std::move(record));
      break;
    case CaseOutcome::Ignored:
      ++ignored;
      ignores.push_back(std::move(record));
      break;
  }
}

}  // namespace runner
