// Interruptions on Windows: the console control handler, which the system
// already runs on a thread of its own.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "platform/interrupt.hpp"

namespace platform {

namespace {

// The exit status of a process ended by Ctrl-C.
constexpr UINT kControlCExit = 0xC000013AU;

std::function<void(const Interruption&)>* g_handler = nullptr;
std::atomic<bool> g_interrupted{false};

BOOL WINAPI on_control(DWORD type) {
  const char* name = nullptr;
  switch (type) {
    case CTRL_C_EVENT: name = "Ctrl-C"; break;
    case CTRL_BREAK_EVENT: name = "Ctrl-Break"; break;
    case CTRL_CLOSE_EVENT: name = "console close"; break;
    default: return FALSE;
  }
  if (g_interrupted.exchange(true)) ExitProcess(kControlCExit);  // the second one: at once
  const Interruption interruption{name, static_cast<int>(type)};
  if (g_handler != nullptr) (*g_handler)(interruption);
  end_as_interrupted(interruption);  // a handler that returned: the interruption still ends the process
}

}  // namespace

void end_as_interrupted(const Interruption& /*interruption*/) noexcept { ExitProcess(kControlCExit); }

void handle_interruptions(std::function<void(const Interruption&)> handler) {
  g_handler = new std::function<void(const Interruption&)>(std::move(handler));  // lives as long as the process
  SetConsoleCtrlHandler(on_control, TRUE);
}

void report_broken_pipes_as_errors() noexcept {}

void settle_inherited_signals() noexcept {}

void hold_closed_standard_streams() noexcept {}

}  // namespace platform
