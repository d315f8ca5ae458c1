#pragma once
// The runner's entry for a static suite.

#include <cstddef>

#include "runner/case.hpp"

namespace runner {

// Reads the process's command line, selects, runs and reports the cases of
// `registry`. Returns only when the process is to end with status 0 (the run
// passed, or help or a listing was written); otherwise ends the process with
// status 101.
void run_suite(const CaseDescriptor* const* registry, std::size_t count);

}  // namespace runner
