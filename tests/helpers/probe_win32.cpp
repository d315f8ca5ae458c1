// The probe's grandchild on Windows: a child that inherits the standard handles.
#include <windows.h>

#include <string>

#include "probe.hpp"

bool start_sleeping_grandchild(const std::string& self, const std::string& ms, bool /*new_session*/) {
  std::string line = "\"" + self + "\" sleep " + ms;
  STARTUPINFOA info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  info.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {info.hStdOutput, info.hStdError}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

unsigned long start_background_grandchild(const std::string& self, const std::string& ms) {
  std::string line = "\"" + self + "\" sleep " + ms;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Only the null device is passed on, not this process's own pipes.
  for (DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SetHandleInformation(GetStdHandle(id), HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = info.hStdOutput = info.hStdError = null;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &pi);
  CloseHandle(null);
  if (!ok) return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

void close_stdout_handle() { CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

void close_output_handles() {
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
}

void ignore_stop_request() {}

std::string open_descriptors() { return "none"; }

std::string signal_state() { return "none"; }
