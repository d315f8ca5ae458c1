// Windows resolution: open the path without access rights and ask the system
// for the handle's final name (GetFullPathNameW, CreateFileW,
// GetFinalPathNameByHandleW, CloseHandle).
#include <windows.h>

#include <string>

#include "handoff/path_compare.hpp"
#include "platform/win32_handle.hpp"
#include "platform/win32_long_path.hpp"
#include "resolve.hpp"

namespace handoff::detail {

namespace {

// Paths of fewer units than this (the NUL counted) may skip the
// extended-length form when they are already rooted on a drive or a share.
constexpr std::size_t kShortPathUnits = 248;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// A short path that the system reads as it stands: "C:", "C:\..." or "\\...".
bool usable_unchanged(const std::wstring& p) {
  if (p.size() + 1 >= kShortPathUnits) return false;
  if (p.size() == 2 && is_drive_letter(p[0]) && p[1] == L':') return true;
  if (p.size() >= 3 && is_drive_letter(p[0]) && p[1] == L':' && is_separator(p[2])) return true;
  return p.size() >= 2 && is_separator(p[0]) && is_separator(p[1]);
}

// The name handed to CreateFileW: unchanged, or absolute in extended-length form.
std::optional<std::wstring> name_to_open(const std::wstring& p) {
  if (p.find(L'\0') != std::wstring::npos) return std::nullopt;
  if (usable_unchanged(p)) return p;
  return platform::win32::long_path(p);
}

std::optional<std::wstring> final_name(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {  // success: n excludes the NUL
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);  // too small: n is the size needed, NUL included
  }
}

}  // namespace

bool native_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  return windows_paths_equal(std::wstring_view(a.native()), std::wstring_view(b.native()));
}

std::optional<std::filesystem::path> resolve_final_path(const std::filesystem::path& path) noexcept {
  try {
    const auto name = name_to_open(path.native());
    if (!name) return std::nullopt;
    // No access rights, every sharing mode, backup semantics so that
    // directories open too.
    // Closed on every way out of the resolution.
    const platform::win32::Handle file(CreateFileW(name->c_str(), 0,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return std::nullopt;
    auto resolved = final_name(file.get());
    if (!resolved) return std::nullopt;
    return std::filesystem::path(std::move(*resolved));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace handoff::detail
