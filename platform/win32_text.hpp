#pragma once
// UTF-8 and UTF-16 conversions for the Windows files of the OS layer.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"
#include "system_message.hpp"

namespace platform::win32 {

inline std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // The input length is explicit, so n counts no terminator: the two bytes of "é" give n = 1.
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// UTF-16 to UTF-8; with `strict`, unpaired surrogates give nothing instead of U+FFFD.
inline std::optional<std::string> to_utf8(std::wstring_view text, bool strict = false) {
  if (text.empty()) return std::string();
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  const int n =
      WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  // With strict, an unpaired surrogate makes the sizing call return 0; empty text, which would
  // also give 0, has already returned.
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

inline std::string lossy_utf8(std::wstring_view text) { return to_utf8(text).value_or(std::string()); }

// An Error for `call` from the Windows error `code`, with the system's message.
inline Error error(std::string call, DWORD code, const std::string& subject = {}, ErrorKind kind = ErrorKind::os) {
  std::string detail = win32_message(static_cast<int>(code));
  if (!subject.empty()) detail += ": " + subject;
  return Error{std::move(call), static_cast<int>(code), std::move(detail), kind, CodeKind::win32};
}

// The same from GetLastError.
inline Error last_error(std::string call, const std::string& subject = {}) {
  return error(std::move(call), GetLastError(), subject);
}

}  // namespace platform::win32
