#pragma once
// The steps that remove_tree is made of, one implementation per platform with
// the same signatures (remove_tree_linux.cpp, remove_tree_win32.cpp): enter
// the root, list a directory and remove what in it is not a directory of the
// tree, remove a directory of it at once or go down into it, go back up,
// remove an emptied directory and at last the root. remove_tree.cpp puts them
// in order, one directory at a time, and keeps what is left.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/remove_tree.hpp"

namespace platform::removal {

// A name within a directory, in the platform's own form.
using Name = std::filesystem::path::string_type;

// What a removal leaves, as the steps find it. Whatever stays keeps the
// directory the walk is in, and so every directory above it, from going.
class Left {
 public:
  // `what` stays, at or below the current directory.
  void keep(LeftBehind what);
  // The current directory's own mark (none before the root is entered).
  void mark_with(bool* keeps_something) { keeps_something_ = keeps_something; }
  [[nodiscard]] std::vector<LeftBehind> take() { return std::move(listed_); }

 private:
  // More are not listed: the warning only has to say what is wrong.
  static constexpr std::size_t kMostListed = 64;
  std::vector<LeftBehind> listed_;
  bool* keeps_something_ = nullptr;
};

// A walk of one tree: its root and the directory it is in.
struct Walk;
struct WalkDeleter {
  void operator()(Walk* walk) const noexcept;
};
using WalkPtr = std::unique_ptr<Walk, WalkDeleter>;

WalkPtr start_walk(const std::filesystem::path& root);

enum class Root {
  walk,      // a directory, now the current one
  gone,      // nothing is left at the root's path (it was no directory and was removed, or there was nothing)
  unopened,  // it could not be walked (noted); its name may still go
};

// Makes the root the current directory, giving its owner back what is needed
// to empty it.
Root enter_root(Walk& walk, Left& left);

// Removes what in the current directory is not a directory of the tree (a
// file, a link of any kind) and returns the names of the directories.
std::vector<Name> list_and_remove_others(Walk& walk, Left& left);

// Directory `name` of the current directory: removed at once when it is
// empty, left when it lies on another mount (noted). true: it was entered
// and is now the current directory.
bool remove_or_enter(Walk& walk, const Name& name, Left& left);

// Back to the parent of the current directory. false: the way back up is
// not the way down (the tree was moved meanwhile, noted); the walk stops.
bool leave(Walk& walk, Left& left);

// Removes directory `name` of the current directory, which the walk emptied.
void remove_emptied(Walk& walk, const Name& name, Left& left);

// Removes the root, once the walk has let go of it.
void remove_root(Walk& walk, Left& left);

// What a removal that ran out of memory says, in the platform's numbering.
Error out_of_memory();

}  // namespace platform::removal
