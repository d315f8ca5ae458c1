// The registry of live temporary directories and the run's lock files that
// name them (directory_policy.hpp), and the process's one instance of it over
// the real steps (directories.hpp).
#include <algorithm>
#include <cerrno>
#include <map>
#include <string>

#include <fmt/format.h>

#include "cleanup/directories.hpp"
#include "cleanup/directory_policy.hpp"
#include "platform/paths.hpp"

namespace cleanup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockSuffix = ".lock";
// Names tried for a run's lock file in one directory before its sandboxes
// are made without one.
constexpr int kLockAttempts = 4;

std::string file_name(const fs::path& path) { return platform::path_to_utf8(path.filename()); }

bool is_sandbox(const LeftoverNames& names, std::string_view name) {
  return names.is_sandbox != nullptr && names.is_sandbox(name);
}

}  // namespace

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

bool is_lock_name(std::string_view name, const LeftoverNames& names) {
  return !names.lock_prefix.empty() && name.size() > names.lock_prefix.size() + kLockSuffix.size() &&
         name.starts_with(names.lock_prefix) && name.ends_with(kLockSuffix);
}

platform::Result<bool> LiveDirectories::create(const fs::path& path, const LeftoverNames* noted) {
  // Created under the lock, so that an ending either sees the directory or
  // keeps it from being made.
  const std::lock_guard lock(mutex_);
  if (closed_) {
    return platform::Error{"mkdir", ECANCELED, "the run is ending: no new temporary directory: " + path.string(),
                           platform::ErrorKind::run_ending};
  }
  const std::string name = file_name(path);
  RunLock* ledger = noted != nullptr && is_sandbox(*noted, name) ? ledger_for(path.parent_path(), *noted) : nullptr;
  // Noted first: a run killed right after the directory was made has named
  // it already.
  if (ledger != nullptr) (void)ledger->append("+" + name + "\n");
  auto created = steps_.create_directory(path);
  if (created && *created) {
    live_.push_back(Live{path, ledger != nullptr});
  } else if (ledger != nullptr) {
    (void)ledger->append("-" + name + "\n");  // someone else's, or none
  }
  return created;
}

void LiveDirectories::remove(const fs::path& path) {
  auto left = steps_.remove_tree(path);
  {
    const std::lock_guard lock(mutex_);
    const bool noted = forget(path);
    if (!left.empty()) {
      failed_.push_back(path);
    } else if (noted) {
      note(path, '-');
    }
  }
  changed_.notify_all();
}

bool LiveDirectories::empty(const fs::path& path) {
  {
    const std::lock_guard lock(mutex_);
    const bool live = std::any_of(live_.begin(), live_.end(), [&](const Live& one) { return one.path == path; });
    if (closed_ || !live) return false;
  }
  // A link, or another's directory, in its place is not what was made.
  if (!steps_.is_own_directory(path)) return false;
  for (const std::string& name : steps_.names_in(path)) {
    if (!steps_.remove_tree(path / platform::path_from_utf8(name)).empty()) return false;
  }
  // Looked at again: a name that does not come back from its text (on
  // Windows, one with a lone surrogate) was never removed.
  return steps_.names_in(path).empty();
}

void LiveDirectories::keep(const fs::path& path) {
  {
    const std::lock_guard lock(mutex_);
    if (forget(path)) note(path, '-');
  }
  changed_.notify_all();
}

std::vector<LeftDirectory> LiveDirectories::end(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  changed_.wait_for(lock, grace, [this] { return live_.empty(); });
  std::vector<fs::path> remaining;
  for (Live& live : live_) remaining.push_back(std::move(live.path));
  remaining.insert(remaining.end(), failed_.begin(), failed_.end());
  live_.clear();
  failed_.clear();
  lock.unlock();
  std::vector<LeftDirectory> left;
  for (const fs::path& path : remaining) {
    auto stays = steps_.remove_tree(path);
    if (!stays.empty()) left.push_back(LeftDirectory{path, std::move(stays)});
  }
  lock.lock();
  // A lock file that names a directory still there is kept, so that a later
  // run can remove it once nothing holds it.
  for (Ledger& ledger : ledgers_) {
    const bool keeps = std::any_of(
        left.begin(), left.end(), [&](const LeftDirectory& dir) { return dir.path.parent_path() == ledger.directory; });
    if (ledger.file && !keeps) ledger.file->remove();
  }
  return left;
}

// The run's lock file in `directory`, made on first use; none when it cannot
// be made (the sandboxes are then made without one).
RunLock* LiveDirectories::ledger_for(const fs::path& directory, const LeftoverNames& names) {
  auto at = std::find_if(ledgers_.begin(), ledgers_.end(),
                         [&](const Ledger& ledger) { return ledger.directory == directory; });
  if (at == ledgers_.end()) at = ledgers_.insert(ledgers_.end(), Ledger{directory, nullptr});
  for (int attempt = 0; attempt < kLockAttempts && !at->file; ++attempt) {
    const std::string name =
        fmt::format("{}{}-{:016x}{}", names.lock_prefix, steps_.process_id(), steps_.random(), kLockSuffix);
    auto made = steps_.create_lock(directory / platform::path_from_utf8(name));
    if (made) at->file = std::move(*made);
  }
  return at->file.get();
}

void LiveDirectories::note(const fs::path& path, char sign) {
  for (Ledger& ledger : ledgers_) {
    if (ledger.file && ledger.directory == path.parent_path()) {
      (void)ledger.file->append(std::string(1, sign) + file_name(path) + "\n");
    }
  }
}

bool LiveDirectories::forget(const fs::path& path) {
  const auto at = std::find_if(live_.begin(), live_.end(), [&](const Live& live) { return live.path == path; });
  if (at == live_.end()) return false;
  const bool noted = at->noted;
  live_.erase(at);
  return noted;
}

namespace {

// Removes what one abandoned lock file names; returns how many sandboxes.
std::size_t remove_what_it_names(DirectorySteps& steps, const fs::path& directory, RunLock& lock,
                                 const LeftoverNames& names) {
  auto content = lock.read_all();
  if (!content) return 0;
  std::size_t removed = 0;
  bool keeps = false;
  for (const std::string& name : noted_names(*content)) {
    if (!is_sandbox(names, name)) continue;
    const fs::path sandbox = directory / platform::path_from_utf8(name);
    if (!steps.exists(sandbox)) continue;
    // A link of that name, or someone else's directory, is not the sandbox.
    if (!steps.is_own_directory(sandbox)) continue;
    if (steps.remove_tree(sandbox).empty()) {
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

std::size_t remove_leftovers(DirectorySteps& steps, const LeftoverNames& names) {
  const auto directory = steps.temp_directory();
  if (!directory) return 0;
  std::size_t removed = 0;
  for (const std::string& name : steps.names_in(*directory)) {
    if (!is_lock_name(name, names)) continue;
    if (auto lock = steps.take_abandoned_lock(*directory / platform::path_from_utf8(name))) {
      removed += remove_what_it_names(steps, *directory, *lock, names);
    }
  }
  return removed;
}

namespace {

LiveDirectories& live_directories() {
  // Never destroyed: abandoned threads may use it.
  static auto* directories = new LiveDirectories(os_directory_steps());
  return *directories;
}

}  // namespace

platform::Result<bool> create_live_directory(const fs::path& path, const LeftoverNames* noted) {
  return live_directories().create(path, noted);
}

void remove_live_directory(const fs::path& path) noexcept {
  try {
    live_directories().remove(path);
  } catch (...) {
    // Out of memory while removing: the directory stays; nothing else to do.
  }
}

bool empty_live_directory(const fs::path& path) noexcept {
  try {
    return live_directories().empty(path);
  } catch (...) {
    return false;  // out of memory: its owner removes it instead
  }
}

void keep_live_directory(const fs::path& path) noexcept {
  try {
    live_directories().keep(path);
  } catch (...) {
    // Out of memory: the run's end removes it as usual.
  }
}

std::vector<LeftDirectory> end_live_directories(std::chrono::milliseconds grace) noexcept {
  try {
    return live_directories().end(grace);
  } catch (...) {
    return {};
  }
}

std::size_t remove_leftovers_of_ended_runs(const LeftoverNames& names) noexcept {
  try {
    return remove_leftovers(os_directory_steps(), names);
  } catch (...) {
    return 0;
  }
}

}  // namespace cleanup
