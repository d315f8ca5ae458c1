#pragma once
// The suite's totals as the registry gives them, for the tests that run the
// whole suite and read its counts: a new contract rule adds a case to the
// registry and changes none of these tests.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "contract.hpp"
#include "registry.hpp"

namespace registry_totals {

// The named cases that stand before the contract cases: every case that
// judges no contract rule.
inline constexpr std::size_t kNamedCases = 17;

struct Totals {
  std::size_t all = 0;            // every registered case
  std::size_t ignored = 0;        // of those, ignored without --ignored
  std::size_t named = 0;          // the cases that judge no contract rule
  std::size_t named_ignored = 0;  // of those, ignored
};

inline Totals totals() {
  using handoff_integration::CASE_COUNT;
  using handoff_integration::CASE_REGISTRY;
  Totals t;
  t.all = CASE_COUNT;
  t.named = CASE_COUNT - handoff_integration::contract_rules().size();
  const auto rules = handoff_integration::contract_rules();
  for (std::size_t i = 0; i < CASE_COUNT; ++i) {
    const auto& d = *CASE_REGISTRY[i];
    if (!d.ignore) continue;
    ++t.ignored;
    const bool judges_a_rule = std::any_of(
        rules.begin(), rules.end(), [&](const auto& rule) { return std::string_view(rule.case_name) == d.name; });
    if (!judges_a_rule) ++t.named_ignored;
  }
  return t;
}

}  // namespace registry_totals
