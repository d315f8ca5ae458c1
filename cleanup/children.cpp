// The stop of every child at the end of the process (children.hpp).
#include "cleanup/children.hpp"

namespace cleanup {

std::size_t stop_all_children(ChildSteps& steps, std::chrono::milliseconds wait) noexcept {
  const std::size_t trees = steps.stop_trees_and_refuse_new();
  // Whatever else is a child of ours now was left behind by a tool (all that
  // this process starts are tools): a process out of its group's reach whose
  // parent ended. No new tool can be among them: new children are refused.
  const auto until = steps.now() + wait;
  while (steps.now() < until && steps.stop_children(until) > 0) {
  }
  return trees;
}

}  // namespace cleanup
