// The child policy's steps on the real system, through the platform layer.
#include "cleanup/children.hpp"
#include "platform/process.hpp"

namespace cleanup {

namespace {

class OsChildSteps final : public ChildSteps {
 public:
  std::size_t stop_trees_and_refuse_new() noexcept override { return platform::stop_all_children(); }
  std::size_t stop_children(ChildClock::time_point until) noexcept override { return platform::stop_children(until); }
  ChildClock::time_point now() noexcept override { return ChildClock::now(); }
};

}  // namespace

ChildSteps& os_child_steps() {
  static auto* steps = new OsChildSteps;  // never destroyed: an ending may come from any thread, late
  return *steps;
}

}  // namespace cleanup
