#pragma once
// The runner's entry for a static suite.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cleanup/directories.hpp"
#include "runner/case.hpp"

namespace runner {

// What a suite adds to the runner, besides its cases.
struct SuiteHooks {
  // The suite's own prose, added after the help's text.
  std::string_view about;
  // Why the suite cannot run its cases (written as "error: {reason}",
  // status 101), asked once the command line is read and neither help nor a
  // listing nor the suite's own output was asked for.
  std::function<std::optional<std::string>()> refusal;
  // A text the suite writes on standard output instead of running (status
  // 0), when it has one; asked once the command line is read and accepted.
  std::function<std::optional<std::string>()> own_output;
  // How the suite's runs name the sandboxes and lock files they make in the
  // temporary directory; with them, a run that runs cases first removes what
  // earlier runs that ended without cleaning up left there.
  const cleanup::LeftoverNames* leftovers = nullptr;
};

// Reads the process's command line, selects, runs and reports the cases of
// `registry`, and ends the process: status 0 when the run passed, or help, a
// listing or the suite's own output was written; 101 otherwise.
[[noreturn]] void run_suite(const CaseDescriptor* const* registry, std::size_t count, const SuiteHooks& hooks = {});

}  // namespace runner
