#pragma once
// A registered case, as a suite hands it to the runner.

#include <cstddef>
#include <string_view>

namespace runner {

enum class CaseKind { unit, integration, documentation, other };

struct CaseDescriptor {
  std::string_view name;                 // unique within the suite
  bool ignore = false;                   // skipped unless ignored cases are asked for
  const char* ignore_message = nullptr;  // the reason shown for an ignored case, or null
  std::string_view source_path;          // the declaring file, relative to the project root
  std::size_t start_line = 0;            // where the case's name stands in that file
  std::size_t start_col = 0;
  std::size_t end_line = 0;
  std::size_t end_col = 0;   // just past the name
  bool should_fail = false;  // the case passes only by failing
  bool compile_fail = false;
  bool no_run = false;
  CaseKind kind = CaseKind::integration;
  void (*run)() = nullptr;  // returning means the case passed
};

// How many cases this run runs at the same time (--test-threads, or the
// number of processors); 1 outside a run. A case that runs work of its own
// side by side keeps to it, so that a run of one thread is one at a time.
std::size_t case_concurrency();

}  // namespace runner
