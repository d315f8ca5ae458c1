#pragma once
// Foreground colours on the terminal that standard output goes to.

#include <memory>
#include <ostream>

namespace platform {

class TerminalColors {
 public:
  virtual ~TerminalColors() = default;
  // Sets the foreground to a standard colour number (1 red, 2 green, 3
  // yellow, 6 cyan) for what is written to `out` next.
  virtual void begin_color(std::ostream& out, int color) = 0;
  virtual void end_color(std::ostream& out) = 0;
};

// The colours of the terminal description named by TERM (POSIX) or of the
// console behind standard output (Windows); null when neither is available.
std::unique_ptr<TerminalColors> open_terminal_colors();

}  // namespace platform
