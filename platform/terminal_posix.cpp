// Colours through the terminfo description named by TERM: the setaf and sgr0
// capabilities.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/terminal.hpp"

namespace platform {

namespace {

class TerminfoColors final : public TerminalColors {
 public:
  TerminfoColors(std::string setaf, std::string reset) : setaf_(std::move(setaf)), reset_(std::move(reset)) {}
  void begin_color(std::ostream& out, int color) override { out << ::tiparm(setaf_.c_str(), color); }
  void end_color(std::ostream& out) override { out << reset_; }

 private:
  std::string setaf_;
  std::string reset_;
};

bool usable(const char* capability) { return capability != nullptr && capability != reinterpret_cast<const char*>(-1); }

}  // namespace

std::unique_ptr<TerminalColors> open_terminal_colors() {
  // terminfo keeps one current terminal per process; load it once.
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    int error = 0;
    loaded = ::setupterm(nullptr, 1, &error) == OK;
  });
  if (!loaded) return nullptr;
  const char* setaf = ::tigetstr(const_cast<char*>("setaf"));
  const char* sgr0 = ::tigetstr(const_cast<char*>("sgr0"));
  if (!usable(setaf) || !usable(sgr0)) return nullptr;
  return std::make_unique<TerminfoColors>(setaf, sgr0);
}

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace platform
