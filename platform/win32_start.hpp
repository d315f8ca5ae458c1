#pragma once
// Starting a Windows process, tried again when the system lost it while
// loading it.
#include <windows.h>

namespace platform::win32 {

// Calls CreateProcessW with these arguments. "Internal error" means the new
// process died while the system was still loading it (Wine does this now and
// then under load): none of its code ran, so starting it again cannot repeat
// anything it does. Up to four tries; the last error stays for GetLastError.
inline BOOL create_process_w(LPCWSTR program, LPWSTR command_line, BOOL inherit_handles, DWORD flags,
                             LPVOID environment, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  for (DWORD attempt = 1;; ++attempt) {
    if (CreateProcessW(program, command_line, nullptr, nullptr, inherit_handles, flags, environment, nullptr, startup,
                       info)) {
      return TRUE;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 4) return FALSE;
    Sleep(25 * attempt);
  }
}

}  // namespace platform::win32
