#pragma once
// The calling thread's stack, for the report of a failed case.

#include <string>

namespace platform {

// The calling thread's stack as text, one frame a line ("  {n}: {frame}"),
// as far as the platform can tell; empty when it cannot.
std::string backtrace_text();

}  // namespace platform
