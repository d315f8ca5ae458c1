/*
 * Picks the cases of a run from the registry and can reorder them. select_cases keeps registry
 * order; shuffle_entries hashes the names in the order it receives them, so the same seed repeats
 * a run only from the same starting order.
 */
#include "select.hpp"

#include "platform/splitmix.hpp"

#include <algorithm>

namespace runner {

namespace {

// An empty list matches nothing, so select_cases has to test for empty name filters itself.
bool matches(std::string_view name, const std::vector<std::string>& filters, bool exact) {
  return std::any_of(filters.begin(), filters.end(),
                     [&](const std::string& f) { return exact ? name == f : name.find(f) != std::string_view::npos; });
}

// FNV-1a over the names, each ended by a NUL so that ("ab","c") != ("a","bc").
std::uint64_t hash_names(const std::vector<TestEntry>& entries) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const TestEntry& e : entries) {
    for (const char c : e.desc->name) {
      // The cast makes bytes above 127 hash alike whether char is signed or not.
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001B3ULL;
    }
    // XOR with the NUL changes nothing, so only the multiplication remains.
    h *= 0x100000001B3ULL;
  }
  return h;
}

}  // namespace

Selection select_cases(const CaseDescriptor* const* registry, std::size_t count, const RunOptions& options) {
  Selection s;
  for (std::size_t i = 0; i < count; ++i) {
    const CaseDescriptor* d = registry[i];
    if (!options.filters.empty() && !matches(d->name, options.filters, options.exact)) continue;
    if (matches(d->name, options.skip, options.exact)) continue;
    if (options.exclude_should_fail && d->should_fail) continue;
    if (options.ignored == IgnoredMode::only && !d->ignore) continue;
    // In exclude mode a case marked ignore is kept and flagged, so it does not count as filtered
    // out.
    const bool ignore = options.ignored == IgnoredMode::exclude && d->ignore;
    s.entries.push_back(TestEntry{d, ignore});
  }
  s.filtered_out = count - s.entries.size();
  return s;
}

void shuffle_entries(std::vector<TestEntry>& entries, std::uint64_t seed) {
  platform::SplitMix64 rng{seed ^ hash_names(entries)};
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    // Draws from the entries not yet placed: with 4 entries and i = 1, j is 1 to 3.
    const auto j = i + static_cast<std::size_t>(rng.below(entries.size() - i));
    std::swap(entries[i], entries[j]);
  }
}

}  // namespace runner
