#pragma once
// The policy behind directories.hpp over the OS steps it takes, so that it
// can be tried against fake steps: when a sandbox is noted, when a lock file
// is kept, how long an ending waits for owners, what of an earlier run's
// lock file is a leftover. directories.cpp runs it over the real steps.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/directories.hpp"
#include "platform/remove_tree.hpp"
#include "platform/result.hpp"

namespace cleanup {

// A lock file that a run holds for its whole life (platform::run_lock).
class RunLock {
 public:
  virtual ~RunLock() = default;
  virtual platform::Result<std::string> read_all() = 0;
  // Adds `line` at the end in one write.
  virtual platform::Status append(std::string_view line) = 0;
  // Deletes the file, then lets go of it.
  virtual void remove() noexcept = 0;
};

// The OS steps of the directory policy.
class DirectorySteps {
 public:
  virtual ~DirectorySteps() = default;
  // true: created; false: the name exists.
  virtual platform::Result<bool> create_directory(const std::filesystem::path& path) = 0;
  // What stays; empty: nothing is left at `path`.
  virtual std::vector<platform::LeftBehind> remove_tree(const std::filesystem::path& path) = 0;
  // A new lock file of this run's at `file`; an Error when the name exists.
  virtual platform::Result<std::unique_ptr<RunLock>> create_lock(const std::filesystem::path& file) = 0;
  // The lock of `file` when the run that made it has ended; none otherwise.
  virtual std::unique_ptr<RunLock> take_abandoned_lock(const std::filesystem::path& file) = 0;
  // The user's temporary directory; none when there is none.
  virtual std::optional<std::filesystem::path> temp_directory() = 0;
  // The names in `directory`; empty when it cannot be read.
  virtual std::vector<std::string> names_in(const std::filesystem::path& directory) = 0;
  // Whether anything (a link too) is at `path`; true when that cannot be told.
  virtual bool exists(const std::filesystem::path& path) = 0;
  // Whether `path` is a directory itself (no link) of this process's user.
  virtual bool is_own_directory(const std::filesystem::path& path) = 0;
  // A number for a lock file's name, unlike those of earlier runs.
  virtual std::uint64_t random() = 0;
  virtual std::uint32_t process_id() = 0;
};

// The real steps, through the platform layer.
DirectorySteps& os_directory_steps();

// The names that a lock file's lines leave noted as made and not gone, in the
// order they were first noted: "+{name}" before a sandbox is made, "-{name}"
// once it is gone or could not be made. A line cut short by the end of its
// run is not taken.
std::vector<std::string> noted_names(std::string_view content);

// Whether `name` is a lock file's name under `names`.
bool is_lock_name(std::string_view name, const LeftoverNames& names);

// The live directories of one process and its lock files, over `steps`.
class LiveDirectories {
 public:
  explicit LiveDirectories(DirectorySteps& steps) : steps_(steps) {}
  platform::Result<bool> create(const std::filesystem::path& path, const LeftoverNames* noted);
  void remove(const std::filesystem::path& path);
  void keep(const std::filesystem::path& path);
  bool empty(const std::filesystem::path& path);
  std::vector<LeftDirectory> end(std::chrono::milliseconds grace);

 private:
  struct Live {
    std::filesystem::path path;
    bool noted = false;  // noted in the lock file of its parent
  };
  // The run's lock file in one directory, made when the first sandbox there is.
  struct Ledger {
    std::filesystem::path directory;
    std::unique_ptr<RunLock> file;
  };

  RunLock* ledger_for(const std::filesystem::path& directory, const LeftoverNames& names);
  void note(const std::filesystem::path& path, char sign);
  // Forgets a live directory; true: it was noted.
  bool forget(const std::filesystem::path& path);

  DirectorySteps& steps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Live> live_;
  std::vector<std::filesystem::path> failed_;
  std::vector<Ledger> ledgers_;
  bool closed_ = false;
};

// remove_leftovers_of_ended_runs over `steps`.
std::size_t remove_leftovers(DirectorySteps& steps, const LeftoverNames& names);

}  // namespace cleanup
