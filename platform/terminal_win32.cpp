// Colours through the console's text attributes of standard output.
#include <windows.h>

#include "platform/terminal.hpp"

namespace platform {

namespace {

// Colours text by changing the console's attributes around it. open_terminal_colors captures the
// attributes in force, which begin_color derives its own from and end_color puts back. It returns
// null when standard output has no console screen buffer.
class ConsoleColors final : public TerminalColors {
 public:
  ConsoleColors(HANDLE console, WORD original) : console_(console), original_(original) {}
  void begin_color(std::ostream& out, int color) override {
    out.flush();  // what is written before keeps its colour
    SetConsoleTextAttribute(console_, console_color_attribute(original_, color));
  }
  void end_color(std::ostream& out) override {
    // Coloured text still in the buffer would otherwise appear in the restored attributes.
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

bool stdout_is_terminal() noexcept {
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, so redirected output gives false.
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace platform
