#pragma once
// The names of what the suite's runs make in the temporary directory, which
// a later run must know to remove what a killed run left: the sandboxes
// (".tmp" and six ASCII letters or digits) and each run's lock file, whose
// prefix names the suite. Header only: the probe program that holds a
// sandbox as a run does uses it too.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "cleanup/directories.hpp"
#include "platform/splitmix.hpp"

namespace handoff_integration {

// A sandbox's name: the prefix, then this many of the alphabet's characters.
inline constexpr std::string_view kSandboxPrefix = ".tmp";
inline constexpr std::size_t kSandboxLetters = 6;
inline constexpr std::string_view kSandboxAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Whether `name` has the form of the suite's sandboxes.
inline bool is_sandbox_name(std::string_view name) noexcept {
  if (name.size() != kSandboxPrefix.size() + kSandboxLetters || !name.starts_with(kSandboxPrefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kSandboxPrefix.size()), name.end(),
                     [](char c) { return kSandboxAlphabet.find(c) != std::string_view::npos; });
}

// A name of the sandboxes' form, its six letters or digits drawn from `rng`.
inline std::string sandbox_name(platform::SplitMix64& rng) {
  std::string name(kSandboxPrefix);
  for (std::size_t i = 0; i < kSandboxLetters; ++i) {
    name += kSandboxAlphabet[static_cast<std::size_t>(rng.below(kSandboxAlphabet.size()))];
  }
  return name;
}

// The suite's names, as the clean-up library takes them.
inline constexpr cleanup::LeftoverNames kLeftoverNames{".handoff_integration-run-", is_sandbox_name};

}  // namespace handoff_integration
