// The child policy's steps on the real system, through the process's registry
// of children.
#include "cleanup/child_registry.hpp"
#include "cleanup/children.hpp"

namespace cleanup {

namespace {

class OsChildSteps final : public ChildSteps {
 public:
  std::size_t stop_trees_and_refuse_new() noexcept override {
    try {
      return child_registry().close_and_kill_all();
    } catch (...) {
      return 0;
    }
  }
  std::size_t stop_children(ChildClock::time_point until) noexcept override {
    try {
      return child_registry().stop_children_once(until);
    } catch (...) {
      return 0;
    }
  }
  ChildClock::time_point now() noexcept override { return ChildClock::now(); }
};

}  // namespace

ChildSteps& os_child_steps() {
  static auto* steps = new OsChildSteps;  // never destroyed: an ending may come from any thread, late
  return *steps;
}

}  // namespace cleanup
