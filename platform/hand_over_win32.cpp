// The hand-over on Windows: a child process on the same standard handles
// stands in for exec, and its exit value is returned for this process to
// exit with.
#include <windows.h>

#include "platform/hand_over.hpp"
#include "platform/win32_handle.hpp"
#include "platform/win_cmdline.hpp"
#include "win32_start.hpp"
#include "win32_text.hpp"

namespace platform {

const char* const kHandOverVerb = "spawn";

Result<std::int32_t> hand_over(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  for (const auto& [name, value] : env) {
    if (!SetEnvironmentVariableW(win32::to_wide(name).c_str(), win32::to_wide(value).c_str())) {
      return win32::last_error("SetEnvironmentVariableW", name);
    }
  }
  std::wstring line;
  append_windows_argument(line, program.native());
  for (const auto& arg : args) append_windows_argument(line, win32::to_wide(arg));
  // The child shares our standard handles, which must be inheritable for that.
  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* slots[3] = {&info.hStdInput, &info.hStdOutput, &info.hStdError};
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    *slots[i] = GetStdHandle(ids[i]);
    if (*slots[i] != nullptr && *slots[i] != INVALID_HANDLE_VALUE) {
      SetHandleInformation(*slots[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  PROCESS_INFORMATION pi{};
  if (!win32::create_process_w(program.c_str(), line.data(), TRUE, 0, nullptr, &info, &pi)) {
    return win32::last_error("CreateProcessW", win32::lossy_utf8(program.native()));
  }
  win32::Handle process(pi.hProcess);
  win32::Handle thread(pi.hThread);
  if (!process.valid()) return Error{"CreateProcessW", 0, "no process handle"};
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(process.get(), &code)) return win32::last_error("GetExitCodeProcess");
  return static_cast<std::int32_t>(code);
}

}  // namespace platform
