// What the steps of every platform share: a child is stopped and reaped
// before it is freed, and one lock keeps spawns and writable executables apart.
#include "child.hpp"

namespace platform::child {

void ChildDeleter::operator()(Child* c) const noexcept {
  // Stopping a reaped child does nothing, and reaping it again waits for nothing.
  stop_tree(*c);
  std::string ignored;
  (void)reap(*c, ignored, ignored);
  destroy(c);
}

}  // namespace platform::child

namespace platform {

std::shared_mutex& spawn_lock() {
  static auto* lock = new std::shared_mutex;  // never destroyed: abandoned threads may still use it
  return *lock;
}

}  // namespace platform
