// The console attribute of a standard colour, the same on every platform so
// that it can be tested everywhere.
#include "platform/terminal.hpp"

namespace platform {

std::uint16_t console_color_attribute(std::uint16_t original, int color) noexcept {
  // Standard colour numbers are red 1, green 2, blue 4; the console's
  // foreground bits are blue 1, green 2, red 4 and bright 8.
  std::uint16_t foreground = 0;
  if ((color & 1) != 0) foreground |= 4U;
  if ((color & 2) != 0) foreground |= 2U;
  if ((color & 4) != 0) foreground |= 1U;
  return static_cast<std::uint16_t>((original & 0xFFF0U) | foreground);
}

}  // namespace platform
