// The probe's grandchild on Windows: a child that inherits the standard handles.
#include <windows.h>

#include <string>

#include "probe.hpp"

bool start_sleeping_grandchild(const std::string& self, const std::string& ms) {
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

void close_stdout_handle() { CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

std::string signal_state() { return "none"; }
