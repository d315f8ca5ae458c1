#pragma once
// What a process must not leave behind: its child trees (see process.hpp)
// and the temporary directories it made. Every ending of the process (a
// normal end, an early stop, an I/O error, an interruption, a failure while
// failing) goes through end_everything, so none of them leaves either.

#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// Creates `path` as a new directory (private to the user where the platform
// allows) and records it as live. true: created; false: the name exists; an
// Error otherwise, also once the process has begun to end.
Result<bool> create_live_directory(const std::filesystem::path& path);

// Removes a live directory with everything in it and forgets it; links in it
// are removed, not followed. A directory that cannot be removed now is tried
// again by end_everything.
void remove_live_directory(const std::filesystem::path& path) noexcept;

// Ends the life of everything live: stops every child tree and refuses new
// children and directories; waits up to `grace` for the owners of live
// directories to remove them (their cases end once their tools are gone);
// then removes what is left and retries earlier failed removals. Returns the
// directories that still exist. Safe to call from any thread, more than once.
std::vector<std::filesystem::path> end_everything(std::chrono::milliseconds grace) noexcept;

}  // namespace platform
