#pragma once
// A file that a run holds locked for its whole life, so that a later run can
// tell a run that has ended from one that goes on without trusting process
// ids, which are reused; the lock goes with the process, however it ends.
// One implementation per platform: flock (POSIX), LockFileEx (Windows).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::run_lock {

class LockFile {
 public:
  // Creates `file` as a new file of this run's, locked and never inherited by
  // a child. An Error when the name exists or the file cannot be made or locked.
  static Result<LockFile> create(const std::filesystem::path& file);

  // Opens `file` and takes its lock when the run that made it has ended.
  // Nothing when that run goes on, when the file is not a plain file of this
  // user's, or when it is gone.
  static std::optional<LockFile> take_abandoned(const std::filesystem::path& file);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();  // lets go of the file and its lock; the file stays

  // The whole content.
  Result<std::string> read_all();

  // Adds `line` at the end in one write, handed to the system at once.
  Status append(std::string_view line);

  // Deletes the file, then lets go of it.
  void remove() noexcept;

 private:
  LockFile(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows)
  std::filesystem::path path_;
};

// Whether `path` names a directory itself (not a link or other reparse
// point) that belongs to the user this process runs as.
bool is_own_directory(const std::filesystem::path& path) noexcept;

}  // namespace platform::run_lock
