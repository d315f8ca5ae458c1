#pragma once
// Starting a Windows process, tried again when the system lost it while
// loading it or another program held its executable.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32_long_path.hpp"
#include "win32_held.hpp"

namespace platform::win32 {

// Whether CreateProcessW failing with `error` may mean only that the name it
// was given is too long for it.
inline bool name_not_taken(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_FILENAME_EXCED_RANGE;
}

// The names under which CreateProcessW may find `program`, to be tried in
// this order. A path of MAX_PATH characters or more is "not found" there
// under its plain name, so such a path also goes in its short form (under
// "\\?\", which Wine needs, and plain, which older systems need) and in
// its long form ("\\?\"), which Windows does not bound by MAX_PATH. The
// command line keeps the path as written, so the program sees that as its
// name.
inline std::vector<std::wstring> startable_names(const std::wstring& program) {
  std::vector<std::wstring> names{program};
  if (program.size() < MAX_PATH || program.starts_with(L"\\\\?\\")) return names;
  const auto long_path = win32::long_path(program);
  if (!long_path) return names;
  const std::wstring& long_form = *long_path;
  const bool unc = long_form.starts_with(L"\\\\?\\UNC\\");
  std::wstring short_form(GetShortPathNameW(long_form.c_str(), nullptr, 0), L'\0');
  short_form.resize(GetShortPathNameW(long_form.c_str(), short_form.data(), static_cast<DWORD>(short_form.size())));
  if (!short_form.empty() && short_form != long_form) {
    names.push_back(short_form);
    if (!unc) names.push_back(short_form.substr(4));
  }
  names.push_back(long_form);
  return names;
}

// Whether a start of `program` that failed with `error` failed only because
// the path is too long: it names a file that is there, under no name that
// CreateProcessW takes.
inline bool too_long_to_start(const std::wstring& program, DWORD error) {
  if (program.size() < MAX_PATH || !name_not_taken(error)) return false;
  const std::wstring long_form = startable_names(program).back();
  return GetFileAttributesW(long_form.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Calls CreateProcessW with these arguments, the program under each name
// that startable_names gives until one is taken, and again where a start
// that failed did not run any code of the program, so that starting it again
// cannot repeat anything it does:
// - "Internal error": the new process died while the system was still
//   loading it (Wine does this now and then under load); up to four tries;
// - a sharing violation or access denied: another program (a scanner) holds
//   the executable for a moment; tried again for about two seconds.
// The process starts in `directory` (none: ours). The last error stays for
// GetLastError.
inline BOOL create_process_w(LPCWSTR program, LPWSTR command_line, BOOL inherit_handles, DWORD flags,
                             LPVOID environment, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info,
                             LPCWSTR directory = nullptr) {
  const std::vector<std::wstring> names = startable_names(program);
  HeldFileWait held;
  DWORD lost = 0;
  for (std::size_t name = 0; name < names.size();) {
    if (CreateProcessW(names[name].c_str(), command_line, nullptr, nullptr, inherit_handles, flags, environment,
                       directory, startup, info)) {
      return TRUE;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_INTERNAL_ERROR && ++lost < 4) {
      Sleep(25 * lost);
    } else if (name_not_taken(error) && name + 1 < names.size()) {
      ++name;
    } else if (!held.pause_after(error)) {
      SetLastError(error);
      return FALSE;
    }
  }
  return FALSE;
}

}  // namespace platform::win32
