// The registry of live temporary directories, the run's lock files that name
// them, and the one path that ends everything a process has alive.
#include "platform/cleanup.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "platform/splitmix.hpp"
#include "platform/this_process.hpp"
#include "run_lock.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A sandbox's name: the prefix, then this many of the alphabet's characters.
constexpr std::string_view kSandboxPrefix = ".tmp";
constexpr std::size_t kSandboxLetters = 6;
constexpr std::string_view kSandboxAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A run's lock file: "{prefix}{pid}-{16 hex digits}{suffix}" in the directory
// of its sandboxes. It holds one line per step: "+{name}" before a sandbox is
// made, "-{name}" once it is gone or could not be made.
constexpr std::string_view kLockPrefix = ".handoff_integration-run-";
constexpr std::string_view kLockSuffix = ".lock";
constexpr int kLockAttempts = 4;

bool is_lock_name(std::string_view name) {
  return name.size() > kLockPrefix.size() + kLockSuffix.size() && name.starts_with(kLockPrefix) &&
         name.ends_with(kLockSuffix);
}

std::string file_name(const fs::path& path) { return path_to_utf8(path.filename()); }

// The names that a lock file's lines leave noted as made and not gone, in
// the order they were first noted. A line cut short by the end of its run
// is not taken.
std::vector<std::string> noted_names(std::string_view content) {
  std::vector<std::string> order;
  std::map<std::string, bool, std::less<>> made;
  while (true) {
    const auto end = content.find('\n');
    if (end == std::string_view::npos) break;
    const std::string_view line = content.substr(0, end);
    content.remove_prefix(end + 1);
    if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) continue;
    const std::string name(line.substr(1));
    const auto [at, added] = made.try_emplace(name, line[0] == '+');
    if (added) {
      order.push_back(name);
    } else {
      at->second = line[0] == '+';
    }
  }
  std::erase_if(order, [&](const std::string& name) { return !made.at(name); });
  return order;
}

// The run's lock file in one directory, made when the first sandbox there is.
struct Ledger {
  fs::path directory;
  std::optional<run_lock::LockFile> file;
};

class LiveDirectories {
 public:
  Result<bool> create(const fs::path& path) {
    // Created under the lock, so that an ending either sees the directory or
    // keeps it from being made.
    const std::lock_guard lock(mutex_);
    if (closed_)
      return Error{"mkdir", ECANCELED, "the run is ending: no new temporary directory: " + path.string(),
                   ErrorKind::run_ending};
    const std::string name = file_name(path);
    run_lock::LockFile* ledger = is_sandbox_name(name) ? ledger_for(path.parent_path()) : nullptr;
    // Noted first: a run killed right after the directory was made has
    // named it already.
    if (ledger != nullptr) (void)ledger->append("+" + name + "\n");
    auto created = create_directory_exclusive(path);
    if (created && *created) {
      live_.push_back(path);
    } else if (ledger != nullptr) {
      (void)ledger->append("-" + name + "\n");  // someone else's, or none
    }
    return created;
  }

  void remove(const fs::path& path) {
    auto left = remove_tree(path);
    {
      const std::lock_guard lock(mutex_);
      if (left.empty()) {
        note_gone(path);
      } else {
        failed_.push_back(path);
      }
      std::erase(live_, path);
    }
    changed_.notify_all();
  }

  void keep(const fs::path& path) {
    {
      const std::lock_guard lock(mutex_);
      note_gone(path);
      std::erase(live_, path);
    }
    changed_.notify_all();
  }

  std::vector<LeftDirectory> end(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    changed_.wait_for(lock, grace, [this] { return live_.empty(); });
    std::vector<fs::path> remaining = std::move(live_);
    remaining.insert(remaining.end(), failed_.begin(), failed_.end());
    live_.clear();
    failed_.clear();
    lock.unlock();
    std::vector<LeftDirectory> left;
    for (const fs::path& path : remaining) {
      auto stays = remove_tree(path);
      if (!stays.empty()) left.push_back(LeftDirectory{path, std::move(stays)});
    }
    lock.lock();
    // A lock file that names a directory still there is kept, so that a later
    // run can remove it once nothing holds it.
    for (Ledger& ledger : ledgers_) {
      const bool keeps = std::any_of(left.begin(), left.end(), [&](const LeftDirectory& dir) {
        return dir.path.parent_path() == ledger.directory;
      });
      if (ledger.file && !keeps) ledger.file->remove();
    }
    return left;
  }

 private:
  // The run's lock file in `directory`, made on first use; none when it
  // cannot be made (the sandboxes are then made without one).
  run_lock::LockFile* ledger_for(const fs::path& directory) {
    auto at = std::find_if(ledgers_.begin(), ledgers_.end(),
                           [&](const Ledger& ledger) { return ledger.directory == directory; });
    if (at == ledgers_.end()) at = ledgers_.insert(ledgers_.end(), Ledger{directory, std::nullopt});
    if (!at->file) {
      SplitMix64 rng;
      std::random_device os_random;
      rng.state = (static_cast<std::uint64_t>(os_random()) << 32) ^ os_random();
      for (int attempt = 0; attempt < kLockAttempts && !at->file; ++attempt) {
        const std::string name =
            fmt::format("{}{}-{:016x}{}", kLockPrefix, current_process_id(), rng.next(), kLockSuffix);
        auto made = run_lock::LockFile::create(directory / path_from_utf8(name));
        if (made) at->file = std::move(*made);
      }
    }
    return at->file ? &*at->file : nullptr;
  }

  void note_gone(const fs::path& path) {
    const std::string name = file_name(path);
    if (!is_sandbox_name(name)) return;
    for (Ledger& ledger : ledgers_) {
      if (ledger.file && ledger.directory == path.parent_path()) (void)ledger.file->append("-" + name + "\n");
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<fs::path> live_;
  std::vector<fs::path> failed_;
  std::vector<Ledger> ledgers_;
  bool closed_ = false;
};

LiveDirectories& live_directories() {
  static LiveDirectories* directories = new LiveDirectories;  // never destroyed: abandoned threads may use it
  return *directories;
}

// Removes what one abandoned lock file names; returns how many sandboxes.
std::size_t remove_what_it_names(const fs::path& directory, run_lock::LockFile& lock) {
  auto content = lock.read_all();
  if (!content) return 0;
  std::size_t removed = 0;
  bool keeps = false;
  for (const std::string& name : noted_names(*content)) {
    if (!is_sandbox_name(name)) continue;
    const fs::path sandbox = directory / path_from_utf8(name);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(sandbox, ec)) && !ec) continue;
    // A link of that name, or someone else's directory, is not the sandbox.
    if (!run_lock::is_own_directory(sandbox)) continue;
    if (remove_tree(sandbox).empty()) {
      ++removed;
      (void)lock.append("-" + name + "\n");
    } else {
      keeps = true;
    }
  }
  if (!keeps) lock.remove();
  return removed;
}

}  // namespace

bool is_sandbox_name(std::string_view name) noexcept {
  if (name.size() != kSandboxPrefix.size() + kSandboxLetters || !name.starts_with(kSandboxPrefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kSandboxPrefix.size()), name.end(),
                     [](char c) { return kSandboxAlphabet.find(c) != std::string_view::npos; });
}

std::string sandbox_name(SplitMix64& rng) {
  std::string name(kSandboxPrefix);
  for (std::size_t i = 0; i < kSandboxLetters; ++i) {
    name += kSandboxAlphabet[static_cast<std::size_t>(rng.below(kSandboxAlphabet.size()))];
  }
  return name;
}

Result<bool> create_live_directory(const fs::path& path) { return live_directories().create(path); }

void remove_live_directory(const fs::path& path) noexcept {
  try {
    live_directories().remove(path);
  } catch (...) {
    // Out of memory while removing: the directory stays; nothing else to do.
  }
}

void keep_live_directory(const fs::path& path) noexcept {
  try {
    live_directories().keep(path);
  } catch (...) {
    // Out of memory: the run's end removes it as usual.
  }
}

std::vector<LeftDirectory> end_everything(std::chrono::milliseconds grace) noexcept {
  stop_all_children();
  try {
    return live_directories().end(grace);
  } catch (...) {
    return {};
  }
}

std::size_t remove_sandboxes_of_ended_runs() noexcept {
  try {
    const auto directory = temp_directory();
    if (!directory) return 0;
    std::error_code ec;
    fs::directory_iterator entries(*directory, ec);
    std::vector<fs::path> locks;
    for (const fs::directory_iterator end; !ec && entries != end; entries.increment(ec)) {
      if (is_lock_name(file_name(entries->path()))) locks.push_back(entries->path());
    }
    std::size_t removed = 0;
    for (const fs::path& file : locks) {
      if (auto lock = run_lock::LockFile::take_abandoned(file)) removed += remove_what_it_names(*directory, *lock);
    }
    return removed;
  } catch (...) {
    return 0;
  }
}

}  // namespace platform
