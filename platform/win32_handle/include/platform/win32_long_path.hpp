#pragma once
// The long form of a Windows path, the one rule for it in the OS layer and
// the handoff library. Header only, beside the handle owner, so that the
// handoff library takes it without seeing the rest of the OS layer.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

// The form of `path` that Windows does not bound by MAX_PATH: absolute (as
// GetFullPathNameW makes it: '.' and '..' pieces gone, '/' made '\'), under
// "\\?\", and a share's "\\server\share" under "\\?\UNC\". A path already in
// that form, or in the system's own "\??\" form, stays as it is. A device
// path "\\.\" takes "\\?\" in its place: both name the same object, and only
// "\\?\" is not bound by MAX_PATH. None when the path cannot be made
// absolute.
inline std::optional<std::wstring> long_path(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\??\\")) return path;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n counts the NUL when the buffer was too small
  }
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (full.size() >= 4 && separator(full[0]) && separator(full[1]) && full[2] == L'.' && separator(full[3])) {
    return L"\\\\?\\" + full.substr(4);
  }
  if (full.size() >= 2 && separator(full[0]) && separator(full[1])) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace platform::win32
