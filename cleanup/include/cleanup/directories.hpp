#pragma once
// The temporary directories a process makes, which it must not leave behind:
// the registry of live ones and of kept ones, the run's lock files that name
// them, and the removal of what earlier runs left.
//
// A run that cannot end through end_everything (killed, or the machine
// stopped) leaves its sandboxes; a later run removes them. For that, each run
// holds a lock file in the directory of its sandboxes for its whole life, in
// which it notes every sandbox before making it; a lock that can be taken
// belongs to a run that has ended. The suite names its sandboxes and its lock
// files (LeftoverNames); this library knows neither.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/remove_tree.hpp"
#include "platform/result.hpp"

namespace cleanup {

// How a suite's runs know their own leftovers in a directory.
struct LeftoverNames {
  // A run's lock file is "{lock_prefix}{pid}-{16 hex digits}.lock".
  std::string_view lock_prefix;
  // Whether a name has the form of the suite's sandboxes: only such names are
  // noted in a lock file, and only such names are ever removed for it.
  bool (*is_sandbox)(std::string_view name) = nullptr;
};

// Creates `path` as a new directory (private to the user where the platform
// allows) and records it as live. With `noted` and a name of its sandbox
// form, the directory is noted in the run's lock file of its parent directory
// first. true: created; false: the name exists; an Error otherwise, also once
// the process has begun to end.
platform::Result<bool> create_live_directory(const std::filesystem::path& path, const LeftoverNames* noted = nullptr);

// Removes a live directory with everything in it and forgets it (see
// platform::remove_tree: links are removed, not followed; mounts are left). A
// directory that cannot be removed now is tried again by end_everything.
void remove_live_directory(const std::filesystem::path& path) noexcept;

// Empties a live directory for its owner to use again: removes everything in
// it as remove_live_directory would, and keeps the directory itself live.
// false, with the directory as far as it was emptied, when the process has
// begun to end, `path` is not live or is no longer its own directory (a link
// in its place), or something in it stays; its owner then removes it.
bool empty_live_directory(const std::filesystem::path& path) noexcept;

// Keeps a live directory for good: it is forgotten as removal removes it
// (noted as gone in the run's lock file), so that neither this run's end nor
// a later run's clean-up takes it for a leftover. Its owner says where it is.
void keep_live_directory(const std::filesystem::path& path) noexcept;

// A live directory that could not be removed, and what stays in it.
struct LeftDirectory {
  std::filesystem::path path;
  std::vector<platform::LeftBehind> left;  // as remove_tree tells it
};

// Refuses new live directories; waits up to `grace` for the owners of live
// directories to remove them; then removes what is left and retries earlier
// failed removals, and deletes the run's lock files, each unless a directory
// it names is left. Returns the directories that still exist. Safe to call
// from any thread, more than once. (end_everything calls it after stopping
// every child.)
std::vector<LeftDirectory> end_live_directories(std::chrono::milliseconds grace) noexcept;

// Removes, from the user's temporary directory, the sandboxes of earlier runs
// that ended without removing them, as their lock files (named by `names`)
// name them: only names of the sandboxes' form, only directories of this
// user's directly in that directory, never through a link; a lock file is
// deleted once nothing it names is left. Lock files of runs that go on are not
// touched. Returns how many sandboxes were removed; 0 when the directory
// cannot be read.
std::size_t remove_leftovers_of_ended_runs(const LeftoverNames& names) noexcept;

}  // namespace cleanup
