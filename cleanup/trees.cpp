// Stopping a whole tree of processes over the platform's steps (trees.hpp).
#include "cleanup/trees.hpp"

#include <algorithm>
#include <utility>

namespace cleanup {

template <class Done>
void TreeStop::wait_briefly(TreeClock::time_point until, Done done) const {
  auto pause = std::chrono::microseconds(100);
  while (!done() && steps_.now() < until) {
    steps_.pause(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

bool TreeStop::add(HeldProcess held) {
  if (!seen_.insert(held.pid()).second) return false;
  held_.push_back(std::move(held));
  return true;
}

void TreeStop::stop_all() {
  while (walked_ < held_.size()) {
    const std::size_t found = held_.size();
    // (One that may not be signalled is not waited for.)
    std::vector<std::size_t> stopping;
    for (std::size_t i = walked_; i < found; ++i) {
      if (steps_.signal(held_[i], ProcessSignal::stop)) stopping.push_back(i);
    }
    wait_briefly(steps_.now() + kStopWait, [&] {
      return std::all_of(stopping.begin(), stopping.end(),
                         [&](std::size_t i) { return steps_.stopped_or_ended(held_[i]); });
    });
    // Below every process found so far, not only the new ones: a stopped
    // process that is a subreaper itself may have adopted one meanwhile.
    for (std::size_t i = 0; i < found; ++i) {
      const ProcessId parent = held_[i].pid();
      for (const ProcessId child : steps_.children_of(parent)) {
        if (seen_.contains(child)) continue;
        if (auto held = steps_.hold_child(child, parent)) add(std::move(*held));
      }
    }
    walked_ = found;
  }
}

void TreeStop::kill_all() const {
  for (const HeldProcess& held : held_) steps_.signal(held, ProcessSignal::kill);
}

void TreeStop::wait_ended(TreeClock::time_point until) const {
  wait_briefly(until, [&] {
    return std::all_of(held_.begin(), held_.end(), [&](const HeldProcess& h) { return steps_.ended(h); });
  });
}

}  // namespace cleanup
