// The one path that ends everything a process has alive.
#include "cleanup/ending.hpp"

#include "cleanup/children.hpp"

namespace cleanup {

std::vector<LeftDirectory> end_everything(std::chrono::milliseconds grace) noexcept {
  stop_all_children(os_child_steps());
  return end_live_directories(grace);
}

}  // namespace cleanup
