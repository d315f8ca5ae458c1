#pragma once
// The platform half of remove_tree: the walk itself, one implementation per
// platform (remove_tree_linux.cpp, remove_tree_win32.cpp); remove_tree.cpp
// makes it a call that never throws.
#include <filesystem>
#include <vector>

#include "platform/remove_tree.hpp"

namespace platform {

// Removes the tree as remove_tree says; may throw std::bad_alloc.
std::vector<LeftBehind> remove_tree_walk(const std::filesystem::path& root);

// What a removal that ran out of memory says, in the platform's numbering.
Error out_of_memory();

}  // namespace platform
