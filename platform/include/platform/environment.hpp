#pragma once
// The process's environment variables.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The variable that names the user's home: HOME (POSIX) or USERPROFILE (Windows).
extern const char* const kHomeVariable;

// An environment variable as UTF-8; nothing when unset or not valid Unicode.
std::optional<std::string> get_env(const std::string& name);

// An environment variable as a path, in the platform's own form (any bytes
// on POSIX); nothing when unset.
std::optional<std::filesystem::path> get_env_path(const std::string& name);

// Sets an environment variable of this process; false when the system refuses.
bool set_env(const std::string& name, const std::string& value);
bool unset_env(const std::string& name);

}  // namespace platform
