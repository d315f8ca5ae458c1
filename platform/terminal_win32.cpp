// Colours through the console's text attributes of standard output.
#include <windows.h>

#include "platform/terminal.hpp"

namespace platform {

namespace {

class ConsoleColors final : public TerminalColors {
 public:
  ConsoleColors(HANDLE console, WORD original) : console_(console), original_(original) {}
  void begin_color(std::ostream& out, int color) override {
    // Standard colour numbers are red=1, green=2, blue=4; the console's bits
    // are blue=1, green=2, red=4.
    WORD attribute = 0;
    if (color & 1) attribute |= FOREGROUND_RED;
    if (color & 2) attribute |= FOREGROUND_GREEN;
    if (color & 4) attribute |= FOREGROUND_BLUE;
    out.flush();  // what is written before keeps its colour
    SetConsoleTextAttribute(console_, static_cast<WORD>((original_ & 0xFFF0) | attribute | FOREGROUND_INTENSITY));
  }
  void end_color(std::ostream& out) override {
    out.flush();
    SetConsoleTextAttribute(console_, original_);
  }

 private:
  HANDLE console_;
  WORD original_;
};

}  // namespace

std::unique_ptr<TerminalColors> open_terminal_colors() {
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info)) {
    return nullptr;
  }
  return std::make_unique<ConsoleColors>(console, info.wAttributes);
}

}  // namespace platform
