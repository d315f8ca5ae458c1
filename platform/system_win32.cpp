// Windows services: thread descriptions, OpenProcess with a zero wait for
// liveness, GetModuleFileNameW, the UTF-16 command line and environment, and
// a child process standing in for exec in the hand-over.
#include <windows.h>

// shellapi.h needs the declarations of windows.h.
#include <shellapi.h>

#include <cstdio>

#include "platform/hand_over.hpp"
#include "platform/system.hpp"
#include "platform/win_cmdline.hpp"
#include "win32_start.hpp"
#include "win32_text.hpp"

namespace platform {

using win32::Handle;

const char* const kHomeVariable = "USERPROFILE";
const char* const kHandOverVerb = "spawn";
const char kPathSeparator = '\\';
const bool kIsWindows = true;
const char* const kExecutableSuffix = ".exe";

unsigned available_parallelism() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
  }
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1U;
}

void set_current_thread_name(std::string_view name) noexcept {
  // SetThreadDescription exists from Windows 10 on; look it up rather than
  // fail to start on an older system.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), win32::to_wide(name).c_str());
}

std::uint64_t current_thread_id() noexcept { return GetCurrentThreadId(); }

std::uint32_t current_process_id() noexcept { return GetCurrentProcessId(); }

bool process_alive(std::uint32_t pid) noexcept {
  if (pid == 0) return false;
  Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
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
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return win32::last_error("CommandLineToArgvW");
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(win32::lossy_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wide_name = win32::to_wide(name);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  value.resize(n);
  return win32::to_utf8(value, /*strict=*/true);
}

std::optional<std::filesystem::path> get_env_path(const std::string& name) {
  const std::wstring wide_name = win32::to_wide(name);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed));
  return std::filesystem::path(value);
}

bool is_executable_file(const std::filesystem::path& path) noexcept {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool set_env(const std::string& name, const std::string& value) {
  return SetEnvironmentVariableW(win32::to_wide(name).c_str(), win32::to_wide(value).c_str()) != 0;
}

bool unset_env(const std::string& name) { return SetEnvironmentVariableW(win32::to_wide(name).c_str(), nullptr) != 0; }

Result<bool> create_directory_exclusive(const std::filesystem::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  return win32::last_error("CreateDirectoryW", win32::lossy_utf8(path.native()));
}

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
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (!process.valid()) return Error{"CreateProcessW", 0, "no process handle"};
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(process.get(), &code)) return win32::last_error("GetExitCodeProcess");
  return static_cast<std::int32_t>(code);
}

std::string backtrace_text() {
  void* frames[64];
  const USHORT n = CaptureStackBackTrace(0, 64, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "  %u: %p\n", static_cast<unsigned>(i), frames[i]);
    out += line;
  }
  return out;
}

}  // namespace platform
