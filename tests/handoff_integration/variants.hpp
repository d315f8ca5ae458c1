#pragma once
// Table-driven cases: one case walks the variants of one rule of the tool's
// contract, several at once, and fails naming every variant that broke it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/check.hpp"

namespace handoff_integration {

// One way of meeting a rule: what it varies, and the steps that set it up,
// run the tool and check the outcome. A failed check ends only its variant.
struct Variant {
  std::string name;
  std::function<void()> run;
};

// Runs every variant to its end, up to kVariantsAtOnce at a time, and then
// ends the case if any failed: the message names the rule, each failed
// variant in table order and its own failure text; the place is that of the
// first failed variant's check.
inline constexpr std::size_t kVariantsAtOnce = 8;
void walk_variants(std::string_view rule, const std::vector<Variant>& variants);

}  // namespace handoff_integration
