#pragma once
// Removing a directory tree without ever leaving its file system, and what a
// removal leaves.

#include <filesystem>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// Something that a removal left, and why.
struct LeftBehind {
  std::filesystem::path path;
  // Another file system, or another mount of the same one, is mounted at
  // `path`: it was neither entered nor removed. Otherwise `error` says why
  // `path` stays.
  bool mount_point = false;
  Error error;
};

// Removes `root` and everything in it, without ever leaving root's own file
// system: a link is removed, never followed (on Windows junctions and every
// other reparse point too), and a directory on which something is mounted is
// neither entered nor removed. A directory of the tree that refuses to be
// read, entered or emptied gets its owner's read, write and search back
// first (on Windows a read-only attribute is cleared). Any depth takes a few
// descriptors at most. Returns what is left; empty: nothing is left at `root`
// (also when there was nothing). At most a few dozen entries are listed.
std::vector<LeftBehind> remove_tree(const std::filesystem::path& root) noexcept;

}  // namespace platform
