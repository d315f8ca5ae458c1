#pragma once
// A case as the runner sees it after selection.

#include "runner/case.hpp"

namespace runner {

// A case's descriptor, with the ignore mark as the ignored mode left it.
struct TestEntry {
  const CaseDescriptor* desc;
  bool ignore;
  bool benchmark = false;
};

}  // namespace runner
