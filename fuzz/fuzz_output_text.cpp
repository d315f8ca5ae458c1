// UTF-8 repair: the result is always valid, and valid input comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = platform::to_valid_utf8(bytes);
  if (!platform::is_valid_utf8(text)) __builtin_trap();
  if (platform::is_valid_utf8(bytes) && text != bytes) __builtin_trap();
  if (text.size() > bytes.size() * 3) __builtin_trap();  // at most one U+FFFD per byte
  return 0;
}
