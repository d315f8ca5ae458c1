#pragma once
// What a process must not leave behind: its child trees (see process.hpp)
// and the temporary directories it made. Every ending of the process (a
// normal end, an early stop, an I/O error, an interruption, a failure while
// failing) goes through end_everything, so none of them leaves either.
//
// A run that cannot end that way (killed, or the machine stopped) leaves its
// sandboxes; a later run removes them. For that, each run holds a lock file
// in the temporary directory for its whole life, in which it notes every
// sandbox before making it; a lock that can be taken belongs to a run that
// has ended.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/remove_tree.hpp"
#include "platform/result.hpp"
#include "platform/splitmix.hpp"

namespace platform {

// Whether `name` has the form of the suite's sandboxes: ".tmp" and six ASCII
// letters or digits.
bool is_sandbox_name(std::string_view name) noexcept;

// A name of the sandboxes' form, its six letters or digits drawn from `rng`.
std::string sandbox_name(SplitMix64& rng);

// Creates `path` as a new directory (private to the user where the platform
// allows) and records it as live. A directory with a sandbox's name is noted
// in the run's lock file of its parent directory first. true: created;
// false: the name exists; an Error otherwise, also once the process has
// begun to end.
Result<bool> create_live_directory(const std::filesystem::path& path);

// Removes a live directory with everything in it and forgets it (see
// remove_tree: links are removed, not followed; mounts are left). A directory
// that cannot be removed now is tried again by end_everything.
void remove_live_directory(const std::filesystem::path& path) noexcept;

// Keeps a live directory for good: it is forgotten as removal removes it
// (noted as gone in the run's lock file), so that neither this run's end nor
// a later run's clean-up takes it for a leftover. Its owner says where it is.
void keep_live_directory(const std::filesystem::path& path) noexcept;

// A live directory that could not be removed, and what stays in it.
struct LeftDirectory {
  std::filesystem::path path;
  std::vector<LeftBehind> left;  // as remove_tree tells it
};

// Ends the life of everything live: stops every child tree and refuses new
// children and directories; waits up to `grace` for the owners of live
// directories to remove them (their cases end once their tools are gone);
// then removes what is left and retries earlier failed removals, and deletes
// the run's lock files, each unless a directory it names is left. Returns the
// directories that still exist. Safe to call from any thread, more than once.
std::vector<LeftDirectory> end_everything(std::chrono::milliseconds grace) noexcept;

// Removes, from the user's temporary directory, the sandboxes of earlier runs
// that ended without removing them, as their lock files name them: only
// names of the sandboxes' form, only directories of this user's directly in
// that directory, never through a link; a lock file is deleted once nothing
// it names is left. Lock files of runs that go on are not touched. Returns
// how many sandboxes were removed; 0 when the directory cannot be read.
std::size_t remove_sandboxes_of_ended_runs() noexcept;

}  // namespace platform
