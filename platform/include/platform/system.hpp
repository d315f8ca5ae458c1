#pragma once
// Small services of the operating system: threads, this process, its
// arguments and environment, directories. The standard streams have a
// header of their own (standard_streams.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// The platform's preferred path separator.
extern const char kPathSeparator;
// Whether this is the Windows build, and the file-name suffix of its programs.
extern const bool kIsWindows;
extern const char* const kExecutableSuffix;

// The variable that names the user's home: HOME (POSIX) or USERPROFILE (Windows).
extern const char* const kHomeVariable;

// Number of processors this process may run on; 1 when it cannot be told.
unsigned available_parallelism() noexcept;

// Names the calling thread for debuggers and system tools (best effort).
void set_current_thread_name(std::string_view name) noexcept;

// The operating system's numeric id of the calling thread.
std::uint64_t current_thread_id() noexcept;

// This process's id.
std::uint32_t current_process_id() noexcept;

// Whether a process with this id exists and has not ended.
bool process_alive(std::uint32_t pid) noexcept;

// The path of the running executable.
Result<std::filesystem::path> current_executable();

// The process's command-line arguments as UTF-8, the program first, as the
// operating system started the process (POSIX: as the C runtime handed them
// over, whether or not /proc is mounted). An Error when they cannot be had.
Result<std::vector<std::string>> process_arguments();

// An environment variable as UTF-8; nothing when unset or not valid Unicode.
std::optional<std::string> get_env(const std::string& name);

// An environment variable as a path, in the platform's own form (any bytes
// on POSIX); nothing when unset.
std::optional<std::filesystem::path> get_env_path(const std::string& name);

// Whether `path` names a regular file that this process may start (on POSIX
// with execute permission; on Windows any regular file).
bool is_executable_file(const std::filesystem::path& path) noexcept;

// Sets an environment variable of this process; false when the system refuses.
bool set_env(const std::string& name, const std::string& value);
bool unset_env(const std::string& name);

// Creates `path` as a new directory, private to the user where the platform
// allows. true: created; false: the name already exists; an Error otherwise.
Result<bool> create_directory_exclusive(const std::filesystem::path& path);

// The calling thread's stack as text, one frame a line ("  {n}: {frame}"),
// as far as the platform can tell; empty when it cannot.
std::string backtrace_text();

}  // namespace platform
