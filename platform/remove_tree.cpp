// What the removals of every platform share: a walk that runs out of memory
// leaves what it has not removed, and says so.
#include "platform/remove_tree.hpp"

#include "remove_tree_steps.hpp"

namespace platform {

std::vector<LeftBehind> remove_tree(const std::filesystem::path& root) noexcept {
  try {
    return remove_tree_walk(root);
  } catch (...) {
    std::vector<LeftBehind> left;
    try {
      left.push_back(LeftBehind{root, false, out_of_memory()});
    } catch (...) {
    }
    return left;
  }
}

}  // namespace platform
