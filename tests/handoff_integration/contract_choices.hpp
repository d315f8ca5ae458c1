#pragma once
// The choices a generated world is made of: one sequence of numbers, drawn
// from a seeded generator the first time and replayed afterwards. Every
// generator asks this sequence, and only it, for what it decides, so that a
// world is remade from its choices alone and made smaller by moving choices
// toward 0, the simplest value of each (the shrink loop knows nothing of
// what the choices mean).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/splitmix.hpp"

namespace handoff_integration::contract {

// One decision: the value chosen, from 0 to bound - 1, and what it decided
// (for the failure text: the choices that matter, named).
struct Choice {
  std::uint32_t value = 0;
  std::uint32_t bound = 1;
  std::string what;
};

// Fresh draws spread over the values of each decision: among the values of a
// short list least used so far by the decisions of the same name, one is
// taken at random. A few dozen worlds drawn with one Spread thus meet every
// item of every short list, however deep in a world it is decided.
class Spread {
 public:
  // The value to draw for `what` below `bound`, from `random`.
  std::uint32_t draw(std::uint32_t bound, std::string_view what, platform::SplitMix64& random);

 private:
  std::map<std::pair<std::string, std::uint32_t>, std::vector<std::uint32_t>, std::less<>> used_;
};

class Choices {
 public:
  // Fresh choices from `seed`.
  explicit Choices(std::uint64_t seed);
  // The choices `values` replayed in order; past their end every choice is 0
  // (or, with a seed, fresh from it). A replayed value that is not below its
  // bound is taken modulo it.
  explicit Choices(std::vector<std::uint32_t> values);
  Choices(std::vector<std::uint32_t> values, std::uint64_t seed);
  // The same, with fresh draws spread by `spread` (which outlives this).
  Choices(std::vector<std::uint32_t> values, std::uint64_t seed, Spread& spread);

  // A number from 0 to `bound` - 1 (a bound of 0 counts as 1); 0 is the
  // simplest. `what` names the decision.
  std::uint32_t below(std::uint32_t bound, std::string_view what);

  // Whether to do something that is not the simplest: true about `percent`
  // in a hundred fresh draws; false is the simplest.
  bool sometimes(unsigned percent, std::string_view what);

  // A size from `low` to `high`, biased toward the edges of that range as
  // property-testing libraries are: about a third of draws give `low`, a
  // sixth `high`, a sixth `low` + 1 or `high` - 1, the rest any size. The
  // simplest is `low`.
  std::size_t size(std::size_t low, std::size_t high, std::string_view what);

  // One item of `items` (not empty); the first is the simplest.
  template <class T>
  const T& one_of(const std::vector<T>& items, std::string_view what) {
    return items[below(static_cast<std::uint32_t>(items.size()), what)];
  }

  // Every decision so far, in order.
  const std::vector<Choice>& made() const { return made_; }
  // Their values alone, to replay.
  std::vector<std::uint32_t> values() const;

 private:
  std::optional<platform::SplitMix64> random_;
  Spread* spread_ = nullptr;
  std::vector<std::uint32_t> replay_;
  std::vector<Choice> made_;
};

// Choices written as text ("3.0.17.2"), as a rerun line carries them, and read
// back; none for a text that is not such a list.
std::string choices_text(const std::vector<std::uint32_t>& values);
std::optional<std::vector<std::uint32_t>> choices_from_text(std::string_view text);

}  // namespace handoff_integration::contract
