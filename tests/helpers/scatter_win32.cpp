// The scatter helper's platform half on Windows.
#include <windows.h>

#include <cstdio>

#include "platform/win_cmdline.hpp"
#include "scatter.hpp"

namespace {

// The first call only measures and the second fills. With the length given instead of -1, no
// terminator is counted; an empty text gives n = 0 and an empty result.
std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

unsigned long start_apart(const std::string& self, const std::vector<std::string>& args, bool /*new_session*/,
                          std::string* output) {
  std::wstring line;
  // The program's path goes first because it becomes the child's argument 0, from which main takes
  // the program to start in its turn.
  platform::append_windows_argument(line, wide(self));
  for (const auto& arg : args) platform::append_windows_argument(line, wide(arg));
  // Only the handles made here are passed on, not this process's own pipes.
  for (DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SetHandleInformation(GetStdHandle(id), HANDLE_FLAG_INHERIT, 0);
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (output != nullptr && !CreatePipe(&read_end, &write_end, &inherit, 0)) return 0;
  // The security attributes made both ends inheritable; the child is to have only the write end.
  if (read_end != nullptr) SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = null;
  info.hStdOutput = output != nullptr ? write_end : null;
  info.hStdError = null;
  PROCESS_INFORMATION pi{};
  const std::wstring program = wide(self);
  // Out of the job if the job lets it go; the job that a runner made should not.
  DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
  // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance has to
  // be on for the three standard handles to reach the child.
  BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &info, &pi);
  // Access denied is the answer of a job that forbids breakaway; the second try leaves the child
  // in that job. Other errors are not retried.
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &info, &pi);
  }
  CloseHandle(null);
  // The read loop ends when the last write handle is closed, so this process's own must go before
  // it starts.
  if (write_end != nullptr) CloseHandle(write_end);
  if (output != nullptr) {
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) output->append(buffer, n);
    CloseHandle(read_end);
  }
  if (!ok) return 0;
  // Closing these handles does not end the child; the caller keeps only its id.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

void close_output() {
  std::fflush(stdout);
  // This goes past the C runtime, which still takes its stdout for open, so nothing can be printed
  // afterwards.
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
}

bool running(unsigned long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // Being refused access shows that the process exists; other errors count as not running.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle is signalled once the process ends, so a wait of zero that times out means it
  // still runs. An ended process that is still held open by some other handle is thus reported as
  // ended.
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

std::vector<unsigned long> processes_with_home_below(const std::string& /*home*/) { return {}; }
