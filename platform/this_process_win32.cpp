// This process on Windows: OpenProcess with a zero wait for liveness,
// GetModuleFileNameW, and the UTF-16 command line.
#include <windows.h>

#include "platform/this_process.hpp"
#include "platform/win32_handle.hpp"
#include "platform/win_cmdline.hpp"
#include "win32_text.hpp"

namespace platform {

std::uint32_t current_process_id() noexcept { return GetCurrentProcessId(); }

bool process_alive(std::uint32_t pid) noexcept {
  if (pid == 0) return false;
  win32::Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return GetLastError() == ERROR_ACCESS_DENIED;
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

Result<std::filesystem::path> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return win32::last_error("GetModuleFileNameW");
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // the name was cut: grow and ask again
  }
}

Result<std::vector<std::string>> process_arguments() {
  // Split here as the C runtime splits it, not by the shell library's
  // parser: loading that library, and the windowing one it needs, costs a
  // program half again its start under Wine.
  std::vector<std::string> args;
  for (const std::wstring& arg : split_windows_command_line(GetCommandLineW())) args.push_back(win32::lossy_utf8(arg));
  return args;
}

}  // namespace platform
