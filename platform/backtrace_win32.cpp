// The stack on Windows: CaptureStackBackTrace, the frames as addresses.
#include <windows.h>

#include <cstdio>

#include "platform/backtrace.hpp"

namespace platform {

std::string backtrace_text() {
  void* frames[64];
  const USHORT n = CaptureStackBackTrace(0, 64, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "  %u: %p\n", static_cast<unsigned>(i), frames[i]);
    out += line;
  }
  return out;
}

}  // namespace platform
