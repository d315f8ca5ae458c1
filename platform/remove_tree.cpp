// Removing a directory tree, the same on every platform: the platform files
// supply the steps (remove_tree_steps.hpp), this file walks the tree with
// them, one directory at a time and never by recursion, so that any depth
// takes the same few descriptors and handles. A walk that runs out of memory
// leaves what it has not removed, and says so.
#include "platform/remove_tree.hpp"

#include <utility>

#include "remove_tree_steps.hpp"

namespace platform {

namespace removal {

void Left::keep(LeftBehind what) {
  if (keeps_something_ != nullptr) *keeps_something_ = true;
  if (listed_.size() < kMostListed) listed_.push_back(std::move(what));
}

namespace {

// One directory on the way down: its name in its parent, the directories in
// it still to remove, and whether something below it stays (then it stays too).
struct Frame {
  Name name;
  std::vector<Name> pending;
  bool keeps_something = false;
};

std::vector<LeftBehind> walk_and_remove(const std::filesystem::path& root) {
  Left left;
  const WalkPtr walk = start_walk(root);
  const Root found = enter_root(*walk, left);
  if (found == Root::gone) return left.take();
  std::vector<Frame> frames;
  if (found == Root::walk) {
    frames.emplace_back();
    left.mark_with(&frames.back().keeps_something);
    frames.back().pending = list_and_remove_others(*walk, left);
  }
  while (!frames.empty()) {
    if (!frames.back().pending.empty()) {
      Name name = std::move(frames.back().pending.back());
      frames.back().pending.pop_back();
      if (remove_or_enter(*walk, name, left)) {
        frames.push_back(Frame{std::move(name), {}, false});
        left.mark_with(&frames.back().keeps_something);
        frames.back().pending = list_and_remove_others(*walk, left);
      }
    } else if (frames.size() > 1) {
      Frame done = std::move(frames.back());
      frames.pop_back();
      left.mark_with(&frames.back().keeps_something);
      // The root and every directory on the way down stay.
      if (!leave(*walk, left)) return left.take();
      if (done.keeps_something) {
        frames.back().keeps_something = true;
      } else {
        remove_emptied(*walk, done.name, left);
      }
    } else {
      break;
    }
  }
  const bool keeps_something = !frames.empty() && frames.front().keeps_something;
  left.mark_with(nullptr);
  if (!keeps_something) remove_root(*walk, left);
  return left.take();
}

}  // namespace

}  // namespace removal

std::vector<LeftBehind> remove_tree(const std::filesystem::path& root) noexcept {
  try {
    return removal::walk_and_remove(root);
  } catch (...) {
    std::vector<LeftBehind> left;
    try {
      left.push_back(LeftBehind{root, false, removal::out_of_memory()});
    } catch (...) {
    }
    return left;
  }
}

}  // namespace platform
