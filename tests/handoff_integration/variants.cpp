#include "variants.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace handoff_integration {

namespace {

// What one variant left: a failed check, or an exception that was no check
// (carried to the case's thread and thrown there).
struct Outcome {
  std::optional<runner::CaughtFailure> failure;
  std::exception_ptr error;
};

class Walk {
 public:
  explicit Walk(const std::vector<Variant>& variants) : variants_(variants), outcomes_(variants.size()) {}

  // Takes variants until none is left.
  void work() noexcept {
    for (std::size_t i = next_++; i < variants_.size(); i = next_++) {
      try {
        outcomes_[i].failure = runner::catch_failure(variants_[i].run);
      } catch (...) {
        outcomes_[i].error = std::current_exception();
      }
    }
  }

  const std::vector<Outcome>& outcomes() const { return outcomes_; }

 private:
  const std::vector<Variant>& variants_;
  std::vector<Outcome> outcomes_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace

void walk_variants(std::string_view rule, const std::vector<Variant>& variants) {
  Walk walk(variants);
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(variants.size(), kVariantsAtOnce);
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back([&walk] { walk.work(); });
    } catch (const std::system_error&) {
      break;  // fewer at once: the case's own thread takes the rest
    }
  }
  walk.work();
  for (std::thread& helper : helpers) helper.join();

  std::string message;
  std::optional<runner::SourcePlace> first_place;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Outcome& outcome = walk.outcomes()[i];
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (!outcome.failure) continue;
    if (!first_place) {
      first_place = outcome.failure->place;
      message = fmt::format("{}; variant '{}' failed: {}", rule, variants[i].name, outcome.failure->message);
    } else {
      message += fmt::format("\n\nvariant '{}' failed too: {}", variants[i].name, outcome.failure->message);
    }
  }
  if (first_place) runner::fail(std::move(message), *first_place);
}

}  // namespace handoff_integration
