// The registry of live temporary directories, and the one path that ends
// everything a process has alive.
#include "platform/cleanup.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "platform/process.hpp"
#include "platform/system.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

class LiveDirectories {
 public:
  Result<bool> create(const fs::path& path) {
    // Created under the lock, so that an ending either sees the directory or
    // keeps it from being made.
    const std::lock_guard lock(mutex_);
    if (closed_)
      return Error{"mkdir", ECANCELED, "the run is ending: no new temporary directory: " + path.string(),
                   ErrorKind::run_ending};
    auto created = create_directory_exclusive(path);
    if (created && *created) live_.push_back(path);
    return created;
  }

  void remove(const fs::path& path) {
    const bool gone = remove_tree(path);
    {
      const std::lock_guard lock(mutex_);
      if (!gone) failed_.push_back(path);
      std::erase(live_, path);
    }
    changed_.notify_all();
  }

  std::vector<fs::path> end(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.wait_for(lock, grace, [this] { return live_.empty(); });
    std::vector<fs::path> left = std::move(live_);
    left.insert(left.end(), failed_.begin(), failed_.end());
    live_.clear();
    failed_.clear();
    lock.unlock();
    std::erase_if(left, [](const fs::path& path) { return remove_tree(path); });
    return left;
  }

 private:
  // true: nothing is left at `path`.
  static bool remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return true;
    std::error_code status_error;
    return !fs::exists(fs::symlink_status(path, status_error)) && !status_error;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<fs::path> live_;
  std::vector<fs::path> failed_;
  bool closed_ = false;
};

LiveDirectories& live_directories() {
  static LiveDirectories* directories = new LiveDirectories;  // never destroyed: abandoned threads may use it
  return *directories;
}

}  // namespace

Result<bool> create_live_directory(const fs::path& path) { return live_directories().create(path); }

void remove_live_directory(const fs::path& path) noexcept {
  try {
    live_directories().remove(path);
  } catch (...) {
    // Out of memory while removing: the directory stays; nothing else to do.
  }
}

std::vector<fs::path> end_everything(std::chrono::milliseconds grace) noexcept {
  stop_all_children();
  try {
    return live_directories().end(grace);
  } catch (...) {
    return {};
  }
}

}  // namespace platform
