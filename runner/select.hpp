#pragma once
// Which cases a run or listing takes, and in what order.

#include <cstdint>
#include <vector>

#include "options.hpp"
#include "test_entry.hpp"

namespace runner {

struct Selection {
  std::vector<TestEntry> entries;  // in registry order
  std::size_t filtered_out = 0;
};

// Name filters, skip filters, expected failures and the ignored mode, in that order.
Selection select_cases(const CaseDescriptor* const* registry, std::size_t count, const RunOptions& options);

// Puts `entries` in an order drawn from `seed` and the selected names: the same
// seed and selection give the same order on every platform.
void shuffle_entries(std::vector<TestEntry>& entries, std::uint64_t seed);

}  // namespace runner
