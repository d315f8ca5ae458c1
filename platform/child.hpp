#pragma once
// The steps that run_captured_process is made of, one implementation per
// platform with the same signatures: start a child with three fresh pipes,
// wait for its end while its input is fed and its outputs drained, drain to
// end of file, stop its whole tree, and reap it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/process.hpp"
#include "platform/result.hpp"

namespace platform::child {

using Clock = std::chrono::steady_clock;
// The moment a wait gives up; none: it waits without end.
using Deadline = std::optional<Clock::time_point>;

// A started child, its pipes and what it has written so far.
struct Child;
struct ChildDeleter {
  // A child not yet reaped is stopped and reaped, so none outlives its owner.
  void operator()(Child* child) const noexcept;
};
using ChildPtr = std::unique_ptr<Child, ChildDeleter>;

// Starts `command` in a process tree of its own (process group / job object)
// with its three standard streams on new pipes and no other descriptor.
// The command must stay alive as long as the child: its input is read from it.
Result<ChildPtr> start(const Command& command);

// Waits until the child has ended or `until` passes, feeding its input and
// draining its outputs meanwhile. true: the child has ended (it is not reaped).
bool wait_exit(Child& child, Deadline until);

// Drains both outputs until each reaches end of file or `until` passes.
// true: both reached end of file.
bool drain(Child& child, Deadline until);

// Stops the child and everything in its tree, forcibly: on POSIX its process
// group and every process below it or below a member of its group, however it
// regrouped itself, and what this process adopted from it (adopted.hpp says
// which). Does not wait for them to end.
void stop_tree(Child& child);

// Reaps an ended child: its exit value read as a signed number, or the
// error of the wait. Everything it wrote is moved into `out` and `err`.
// A child is reaped once; a second call is an error and waits for nothing.
Result<std::int32_t> reap(Child& child, std::string& out, std::string& err);

// A child's three pipes (its input, output and error), each from
// `make_pipe`; the first that cannot be made is the error.
template <class MakePipe>
auto make_three_pipes(MakePipe make_pipe) -> Result<std::array<std::remove_cvref_t<decltype(*make_pipe())>, 3>> {
  std::array<std::remove_cvref_t<decltype(*make_pipe())>, 3> pipes;
  for (auto& pipe : pipes) {
    auto made = make_pipe();
    if (!made) return made.error();
    pipe = std::move(*made);
  }
  return pipes;
}

// Frees a reaped child (ChildDeleter stops and reaps it first).
void destroy(Child* child) noexcept;

// Held shared by every spawn and exclusively while an executable file is
// open for writing: a child between fork and exec holds copies of every
// descriptor of the process, and an executable that such a copy holds open for
// writing cannot be started ("text file busy").
std::shared_mutex& spawn_lock();

// Stops every live child tree of the process and refuses new children from
// then on. Returns the number of trees stopped.
std::size_t stop_all_and_refuse_new() noexcept;

}  // namespace platform::child

namespace platform::child {

// The live child trees of the process, registered as they are started.
// stop_all_and_close stops them and refuses new ones; it takes the spawn
// lock exclusively, so that it sees every start that is under way.
// stop_all_and_close_now does the same without waiting for starts under way:
// each of them learns at its registration that the trees are closed, and its
// starter stops it.
template <class Tree>
class LiveTrees {
 public:
  // false: the process is ending and starts no more children.
  [[nodiscard]] bool accepting() const { return !closed_; }
  // Registers a started tree; false once the trees are closed: the caller
  // then stops the tree itself.
  [[nodiscard]] bool add(Tree tree) {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    trees_.push_back(tree);
    return true;
  }
  // Call before the tree's last handle goes (before the reap).
  void remove(Tree tree) {
    const std::lock_guard lock(mutex_);
    std::erase(trees_, tree);
  }
  template <class Stop>
  std::size_t stop_all_and_close(Stop stop) {
    const std::unique_lock spawning(spawn_lock());
    return stop_all_and_close_now(stop);
  }
  template <class Stop>
  std::size_t stop_all_and_close_now(Stop stop) {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    for (const Tree& tree : trees_) stop(tree);
    return trees_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Tree> trees_;
  std::atomic<bool> closed_{false};
};

}  // namespace platform::child
