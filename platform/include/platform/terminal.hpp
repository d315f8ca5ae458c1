#pragma once
// The terminal that standard output goes to: whether there is one, and its
// foreground colours.

#include <cstdint>
#include <memory>
#include <ostream>

namespace platform {

// Whether standard output is a terminal (a console on Windows).
bool stdout_is_terminal() noexcept;

class TerminalColors {
 public:
  virtual ~TerminalColors() = default;
  // Sets the foreground to a standard colour number (1 red, 2 green, 3
  // yellow, 6 cyan) for what is written to `out` next.
  virtual void begin_color(std::ostream& out, int color) = 0;
  virtual void end_color(std::ostream& out) = 0;
};

// The Windows console text attribute that shows standard colour `color` on
// the console's current attribute `original`: the background and other bits
// are kept, the foreground is replaced by the standard (not the bright)
// colour. The console's bits are blue 1, green 2, red 4, bright 8.
std::uint16_t console_color_attribute(std::uint16_t original, int color) noexcept;

// The colours of the terminal description named by TERM (POSIX) or of the
// console behind standard output (Windows); null when neither is available.
std::unique_ptr<TerminalColors> open_terminal_colors();

}  // namespace platform
