// The one path that ends everything a process has alive.
#include "cleanup/ending.hpp"

#include "platform/process.hpp"

namespace cleanup {

std::vector<LeftDirectory> end_everything(std::chrono::milliseconds grace) noexcept {
  platform::stop_all_children();
  return end_live_directories(grace);
}

}  // namespace cleanup
