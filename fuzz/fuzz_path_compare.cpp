// The path comparisons: reflexive, symmetric, and, outside verbatim paths,
// blind to the kind of separator.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "handoff/path_compare.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto cut = text.find('\0');
  const std::string a = text.substr(0, cut);
  const std::string b = cut == std::string::npos ? a : text.substr(cut + 1);
  if (!handoff::windows_paths_equal(a, a) || !handoff::posix_paths_equal(a, a)) __builtin_trap();
  if (handoff::windows_paths_equal(a, b) != handoff::windows_paths_equal(b, a)) __builtin_trap();
  if (handoff::posix_paths_equal(a, b) != handoff::posix_paths_equal(b, a)) __builtin_trap();
  // A verbatim prefix needs its own backslashes, and a separator swap can
  // turn "\\?\" into another prefix; only plain paths must stay equal.
  if (a.find('?') == std::string::npos) {
    std::string swapped = a;
    std::replace(swapped.begin(), swapped.end(), '/', '\\');
    if (!handoff::windows_paths_equal(a, swapped)) __builtin_trap();
  }
  return 0;
}
