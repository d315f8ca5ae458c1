/*
 * Answers each decision in three steps: take the next replayed value, else draw from the
 * generator, else give 0, and then record the result in `made_`. The length of `made_` is also the
 * replay position, so whatever answers a decision must append exactly one entry. `values()`
 * therefore replays to the same answers as long as the caller asks the same questions in the same
 * order. The text functions carry that list in and out as dot-separated decimals.
 */
#include "contract_choices.hpp"

#include <algorithm>
#include <charconv>

namespace handoff_integration::contract {

Choices::Choices(std::uint64_t seed) : random_(platform::SplitMix64{seed}) {}

Choices::Choices(std::vector<std::uint32_t> values) : replay_(std::move(values)) {}

Choices::Choices(std::vector<std::uint32_t> values, std::uint64_t seed)
    : random_(platform::SplitMix64{seed}), replay_(std::move(values)) {}

Choices::Choices(std::vector<std::uint32_t> values, std::uint64_t seed, Spread& spread)
    : random_(platform::SplitMix64{seed}), spread_(&spread), replay_(std::move(values)) {}

std::uint32_t Spread::draw(std::uint32_t bound, std::string_view what, platform::SplitMix64& random) {
  // Longer lists (letters of a name, sizes) are drawn freely.
  constexpr std::uint32_t kLongest = 64;
  if (bound > kLongest) return static_cast<std::uint32_t>(random.below(bound));
  // The bound is part of the key because the vector of counts has one slot per value: one name
  // asked with two bounds keeps two separate tallies.
  auto key = std::make_pair(std::string(what), bound);
  auto it = used_.find(key);
  if (it == used_.end()) it = used_.emplace(std::move(key), std::vector<std::uint32_t>(bound, 0)).first;
  std::vector<std::uint32_t>& used = it->second;
  const std::uint32_t least = *std::min_element(used.begin(), used.end());
  const auto ties = static_cast<std::uint32_t>(std::count(used.begin(), used.end(), least));
  // Picks the nth of the tied values. With counts {1, 0, 0}, `least` is 0 and `ties` 2; an `nth`
  // of 1 skips index 0 (not tied) and index 1, and gives 2. `nth` goes down only at tied slots.
  std::uint32_t nth = static_cast<std::uint32_t>(random.below(ties));
  std::uint32_t value = 0;
  while (used[value] != least || nth-- != 0) ++value;
  ++used[value];
  return value;
}

std::uint32_t Choices::below(std::uint32_t bound, std::string_view what) {
  if (bound == 0) bound = 1;
  std::uint32_t value = 0;
  if (made_.size() < replay_.size()) {
    value = replay_[made_.size()] % bound;
  } else if (random_) {
    value = spread_ ? spread_->draw(bound, what, *random_) : static_cast<std::uint32_t>(random_->below(bound));
  }
  made_.push_back({value, bound, std::string(what)});
  return value;
}

bool Choices::sometimes(unsigned percent, std::string_view what) {
  if (!random_ || made_.size() < replay_.size()) return below(2, what) == 1;
  // Drawn as a bound of 2 so that a replay reads it back, whatever the odds were.
  const bool yes = random_->below(100) < percent;
  made_.push_back({yes ? 1U : 0U, 2, std::string(what)});
  return yes;
}

std::size_t Choices::size(std::size_t low, std::size_t high, std::string_view what) {
  // An empty range records no choice, so the sequence has no entry for it.
  if (high <= low) return low;
  const std::uint32_t span = static_cast<std::uint32_t>(high - low);
  // The edge comes first in the sequence, so that a shrink to 0 gives `low`.
  switch (below(6, what)) {
    case 0:
    case 1: return low;
    case 2: return high;
    case 3: return below(2, what) == 0 ? low + 1 : high - 1;
    default: return low + below(span + 1, what);
  }
}

std::vector<std::uint32_t> Choices::values() const {
  std::vector<std::uint32_t> values;
  values.reserve(made_.size());
  for (const Choice& choice : made_) values.push_back(choice.value);
  return values;
}

std::string choices_text(const std::vector<std::uint32_t>& values) {
  std::string text;
  for (const std::uint32_t value : values) {
    if (!text.empty()) text += '.';
    text += std::to_string(value);
  }
  return text;
}

std::optional<std::vector<std::uint32_t>> choices_from_text(std::string_view text) {
  std::vector<std::uint32_t> values;
  while (!text.empty()) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    values.push_back(value);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) break;
    // A dot must have something after it: "3." stops here, while "3..2" fails at the next number.
    // An empty text gives an empty list, not none.
    if (text.front() != '.' || text.size() == 1) return std::nullopt;
    text.remove_prefix(1);
  }
  return values;
}

}  // namespace handoff_integration::contract
