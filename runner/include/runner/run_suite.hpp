#pragma once
// The runner's entry for a static suite.

#include <cstddef>
#include <string_view>

#include "runner/case.hpp"

namespace runner {

// Reads the process's command line, selects, runs and reports the cases of
// `registry`, and ends the process: status 0 when the run passed, or help or
// a listing was written; 101 otherwise. `about` (the suite's own prose) is
// added after the help's text.
[[noreturn]] void run_suite(const CaseDescriptor* const* registry, std::size_t count, std::string_view about = {});

}  // namespace runner
