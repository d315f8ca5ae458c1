// The environment on Windows: the UTF-16 variables, converted to and from UTF-8.
#include <windows.h>

#include "platform/environment.hpp"
#include "win32_text.hpp"

namespace platform {

const char* const kHomeVariable = "USERPROFILE";

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wide_name = win32::to_wide(name);
  // With no buffer, the call returns the size needed including the terminating null, so "abc"
  // gives 4 and a variable set to nothing gives 1. That keeps an empty value apart from 0, which
  // means the lookup failed.
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  // On success the second call returns the length without the terminator: for "abc" the string
  // shrinks from 4 to 3 and loses its trailing null.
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

bool set_env(const std::string& name, const std::string& value) {
  return SetEnvironmentVariableW(win32::to_wide(name).c_str(), win32::to_wide(value).c_str()) != 0;
}

// A null value pointer deletes the variable.
bool unset_env(const std::string& name) { return SetEnvironmentVariableW(win32::to_wide(name).c_str(), nullptr) != 0; }

}  // namespace platform
