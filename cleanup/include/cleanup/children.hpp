#pragma once
// The stop of every child at the end of the process, over the OS steps it
// takes, so that it can be tried against fake steps: first every live tree,
// with no new child from then on; then whatever is still a child of the
// process, again and again as the killed ones leave more to adopt, until none
// is left or the wait for the killed ones runs out.

#include <chrono>
#include <cstddef>

namespace cleanup {

using ChildClock = std::chrono::steady_clock;

// How long the end of the process waits for what it killed to end.
inline constexpr std::chrono::milliseconds kChildEndingWait{5000};

// The OS steps of the stop of every child.
class ChildSteps {
 public:
  virtual ~ChildSteps() = default;
  // Stops every live child tree and refuses new children; how many it stopped.
  virtual std::size_t stop_trees_and_refuse_new() noexcept = 0;
  // One look at every child the process has now: each stopped with everything
  // below it and killed, and their end waited for until `until`. How many it
  // found; once `until` has passed, what it finds is left alone.
  virtual std::size_t stop_children(ChildClock::time_point until) noexcept = 0;
  virtual ChildClock::time_point now() noexcept = 0;
};

// The real steps, through the process's registry of children (child_registry.hpp).
ChildSteps& os_child_steps();

// Stops every child tree and refuses new children, then stops what is still a
// child of the process until a look finds none or `wait` has passed since the
// trees were stopped. Returns the number of trees stopped.
std::size_t stop_all_children(ChildSteps& steps, std::chrono::milliseconds wait = kChildEndingWait) noexcept;

}  // namespace cleanup
