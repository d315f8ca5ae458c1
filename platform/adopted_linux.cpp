// Adopted children on Linux: /proc says which children of this process it
// did not start, and one detached thread collects those that ended with
// waitpid, never a child whose run reaps it itself.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "adopted.hpp"
#include "child.hpp"

namespace platform::child {

namespace {

// The children that this process started through start(): each is its run's
// to reap, from its spawn until its reap. Added while the spawn lock is held
// shared, so that whoever holds it exclusively sees every one of them.
class Started {
 public:
  void add(pid_t pid) {
    const std::lock_guard lock(mutex_);
    pids_.push_back(pid);
  }
  // One entry only: between the reap and this, a new child may have been
  // given the same number.
  void remove(pid_t pid) {
    const std::lock_guard lock(mutex_);
    const auto at = std::find(pids_.begin(), pids_.end(), pid);
    if (at != pids_.end()) pids_.erase(at);
  }
  [[nodiscard]] std::vector<pid_t> snapshot() const {
    const std::lock_guard lock(mutex_);
    return pids_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<pid_t> pids_;
};

Started& started() {
  static auto* pids = new Started;  // never destroyed: abandoned threads may still use it
  return *pids;
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The children of this process that it adopted: neither started through
// start() nor in the process's own group, where other code of the process
// starts its children and waits for them itself. Call with the spawn lock
// held exclusively.
template <class Each>
void for_each_adopted(Each each) {
  const auto own = started().snapshot();
  const pid_t self = ::getpid();
  const pid_t group = ::getpgrp();
  for (const pid_t pid : children_of(self)) {
    if (contains(own, pid)) continue;
    const auto stat = read_stat(pid);
    if (stat && stat->parent == self && stat->group != group) each(pid, *stat);
  }
}

// Collects adopted children as they end, on a thread of its own. It blocks
// until some child of the process has ended (without collecting it), then
// collects every adopted child that has. A child that ended but is not its to
// collect (a tool whose run has not reaped it yet, or a child of other code)
// keeps that wait from blocking; then it looks again after a pause, or as soon
// as a child is started or reaped.
class Collector {
 public:
  void changed() {
    {
      const std::lock_guard lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }

  [[noreturn]] void run() {
    for (;;) {
      const std::uint64_t seen = generation();
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        // No child at all: none can be adopted before the next one starts.
        wait_for_change(seen, std::nullopt);
        continue;
      }
      if (!collect(info.si_pid)) wait_for_change(seen, kPause);
    }
  }

 private:
  static constexpr std::chrono::milliseconds kPause{50};

  // Collects every adopted child that has ended. true: `ended`, the child
  // that ended, is gone now (collected here or by its own run).
  static bool collect(pid_t ended) {
    {
      const std::unique_lock spawning(spawn_lock());
      for_each_adopted([](pid_t pid, const ProcStat& stat) {
        if (stat.state == 'Z') ::waitpid(pid, nullptr, WNOHANG);
      });
    }
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != ended;
  }

  std::uint64_t generation() {
    const std::lock_guard lock(mutex_);
    return generation_;
  }

  void wait_for_change(std::uint64_t seen, std::optional<std::chrono::milliseconds> at_most) {
    std::unique_lock lock(mutex_);
    const auto moved = [&] { return generation_ != seen; };
    if (at_most) {
      changed_.wait_for(lock, *at_most, moved);
    } else {
      changed_.wait(lock, moved);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
};

Collector& collector() {
  static auto* instance = new Collector;  // never destroyed: its thread runs until the process ends
  return *instance;
}

}  // namespace

void note_started(pid_t pid) { started().add(pid); }

void note_reaped(pid_t pid) { started().remove(pid); }

void start_collector_once() {
  static std::once_flag once;
  try {
    std::call_once(once, [] { std::thread([] { collector().run(); }).detach(); });
  } catch (const std::system_error&) {
  }
}

void wake_collector() { collector().changed(); }

bool add_adopted(TreeStop& tree, pid_t tool) {
  const std::unique_lock spawning(spawn_lock());
  const auto own = started().snapshot();
  const bool alone = std::all_of(own.begin(), own.end(), [&](pid_t pid) { return pid == tool; });
  const pid_t self = ::getpid();
  bool added = false;
  for_each_adopted([&](pid_t pid, const ProcStat& stat) {
    if (stat.group != tool && !alone) return;
    if (auto held = hold_child(pid, self)) added = tree.add(std::move(*held)) || added;
  });
  return added;
}

std::size_t stop_children_once(Clock::time_point until) {
  const pid_t self = ::getpid();
  TreeStop tree;
  std::size_t found = 0;
  for (const pid_t pid : children_of(self)) {
    if (auto held = hold_child(pid, self)) found += tree.add(std::move(*held)) ? 1 : 0;
  }
  if (tree.empty() || Clock::now() >= until) return found;
  tree.stop_all();
  tree.kill_all();
  tree.wait_ended(until);
  return found;
}

}  // namespace platform::child
