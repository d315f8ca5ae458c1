// The stack on POSIX: backtrace and backtrace_symbols of the C library.
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "platform/backtrace.hpp"

namespace platform {

std::string backtrace_text() {
  std::array<void*, 64> frames{};
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "  " + std::to_string(i) + ": " + (symbols ? symbols.get()[i] : "?") + "\n";
  }
  return out;
}

}  // namespace platform
