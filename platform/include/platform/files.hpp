#pragma once
// Files that the suite reads and writes itself, always opened so that no
// child inherits them (close-on-exec; not inheritable on Windows), the
// directories it makes, and the temporary directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// The whole content of `file`, as bytes.
Result<std::string> read_file(const std::filesystem::path& file);

// Writes `bytes` as the whole content of `file`, creating or replacing it.
Status write_file(const std::filesystem::path& file, std::string_view bytes);

// Copies the executable `source` to `target`, replacing a file of that name
// and giving it the source's permissions. No child is started while the
// target is open for writing, so none can hold it open and keep it from
// being started itself. The Error carries the real OS error (a full disk
// stays "No space left on device").
Status copy_executable(const std::filesystem::path& source, const std::filesystem::path& target);

// A file written piece by piece (the runner's log), created or emptied.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& file);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of `bytes` at once, unbuffered.
  Status write(std::string_view bytes);

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
};

// Whether `path` names a regular file that this process may start (on POSIX
// with execute permission; on Windows any regular file).
bool is_executable_file(const std::filesystem::path& path) noexcept;

// Creates `path` as a new directory, private to the user where the platform
// allows. true: created; false: the name already exists; an Error otherwise.
Result<bool> create_directory_exclusive(const std::filesystem::path& path);

// Whether programs may be started from the file system that holds `dir`:
// false where it is mounted without execution (POSIX noexec), true where
// that cannot be told.
bool allows_programs(const std::filesystem::path& dir) noexcept;

// `path` with each name in the system's short form where it has one (the
// 8.3 names of Windows), when that spelling differs; none where the system
// has no such names or the path names nothing.
std::optional<std::filesystem::path> short_form(const std::filesystem::path& path);

// The user's temporary directory as the platform names it (on POSIX the
// first non-empty of TMPDIR, TMP, TEMP, TEMPDIR, else /tmp; a variable that is
// set but empty counts as unset), made absolute. An Error, naming the path,
// when it is not an existing directory.
Result<std::filesystem::path> temp_directory();

}  // namespace platform
