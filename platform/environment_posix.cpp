// The environment on POSIX: getenv, setenv and unsetenv; values are bytes.
#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/utf8.hpp"

namespace platform {

const char* const kHomeVariable = "HOME";

// An unset variable and one whose bytes are not valid UTF-8 look the same to the caller.
// get_env_path skips that check, so it still returns such a value.
std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> get_env_path(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

// The final 1 lets setenv replace an existing value; with 0 it would keep the old one and still
// report success.
bool set_env(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_env(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

}  // namespace platform
