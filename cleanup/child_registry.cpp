// The process's account of its children (child_registry.hpp).
#include "cleanup/child_registry.hpp"

#include <algorithm>
#include <shared_mutex>
#include <system_error>
#include <thread>

namespace cleanup {

namespace {

// Without a change, the collector looks again this often while an ended
// child that is not its to collect keeps its wait from blocking.
constexpr std::chrono::milliseconds kCollectorPause{50};

bool contains(const std::vector<ProcessId>& pids, ProcessId pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

}  // namespace

bool ChildRegistry::accepting() {
  const std::lock_guard lock(mutex_);
  return !closed_;
}

bool ChildRegistry::admit(const ChildTree& tree) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    trees_.push_back(tree);
    // Its run's to reap, from its spawn until its reap: the collector never
    // takes it. (The spawn lock is held shared here, so whoever holds it
    // exclusively sees every one.)
    started_.push_back(tree.process);
  }
  if (steps_.adopts_orphans()) start_collector_once();
  changed();
  return true;
}

void ChildRegistry::leaving(const ChildTree& tree) {
  const std::lock_guard lock(mutex_);
  std::erase(trees_, tree);
}

void ChildRegistry::reaped(const ChildTree& tree) {
  {
    const std::lock_guard lock(mutex_);
    // One entry only: between the reap and this, a new child may have been
    // given the same number.
    const auto at = std::find(started_.begin(), started_.end(), tree.process);
    if (at != started_.end()) started_.erase(at);
  }
  changed();
}

std::vector<ProcessId> ChildRegistry::started() const {
  const std::lock_guard lock(mutex_);
  return started_;
}

void ChildRegistry::stop_tree(const ChildTree& tree) {
  const ProcessId tool = tree.process;
  // The whole group at once, so that none of its members starts another
  // while the tree is walked.
  steps_.signal_group(tool, ProcessSignal::stop);
  TreeStop stop(steps_);
  // Held by its number: the run has not reaped it.
  stop.add(HeldProcess(tool, ProcessStat{}));
  add_orphans(stop, tool);
  stop.stop_all();
  while (add_orphans(stop, tool)) stop.stop_all();
  steps_.signal_group(tool, ProcessSignal::kill);
  stop.kill_all();
}

std::size_t ChildRegistry::close_and_kill_all() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  for (const ChildTree& tree : trees_) steps_.kill_tree(tree);
  return trees_.size();
}

std::size_t ChildRegistry::stop_children_once(TreeClock::time_point until) {
  const ProcessId self = steps_.self();
  TreeStop stop(steps_);
  std::size_t found = 0;
  for (const ProcessId pid : steps_.children_of(self)) {
    if (auto held = steps_.hold_child(pid, self)) found += stop.add(std::move(*held)) ? 1 : 0;
  }
  if (stop.empty() || steps_.now() >= until) return found;
  stop.stop_all();
  stop.kill_all();
  stop.wait_ended(until);
  return found;
}

template <class Each>
void ChildRegistry::for_each_orphan(Each each) {
  const auto own = started();
  const ProcessId self = steps_.self();
  const ProcessId group = steps_.own_group();
  for (const ProcessId pid : steps_.adopted_children()) {
    if (contains(own, pid)) continue;
    const auto stat = steps_.read_stat(pid);
    if (stat && stat->parent == self && stat->group != group) each(pid, *stat);
  }
}

bool ChildRegistry::add_orphans(TreeStop& stop, ProcessId tool) {
  const std::unique_lock spawning(platform::spawn_lock());
  const auto own = started();
  const bool alone = std::all_of(own.begin(), own.end(), [&](ProcessId pid) { return pid == tool; });
  const ProcessId self = steps_.self();
  bool added = false;
  for_each_orphan([&](ProcessId pid, const ProcessStat& stat) {
    if (stat.group != tool && !alone) return;
    if (auto held = steps_.hold_child(pid, self)) added = stop.add(std::move(*held)) || added;
  });
  return added;
}

void ChildRegistry::collect_ended_orphans() {
  const std::unique_lock spawning(platform::spawn_lock());
  for_each_orphan([&](ProcessId pid, const ProcessStat& stat) {
    if (stat.state == 'Z') steps_.collect_if_ended(pid);
  });
}

void ChildRegistry::start_collector_once() {
  try {
    std::call_once(collector_started_, [this] { std::thread([this] { collect_forever(); }).detach(); });
  } catch (const std::system_error&) {
  }
}

void ChildRegistry::changed() {
  {
    const std::lock_guard lock(change_mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

// It blocks until some child of the process has ended (without collecting
// it), then collects every orphan that has. A child that ended but is not its
// to collect (a tool whose run has not reaped it yet, or a child of other
// code) keeps that wait from blocking; then it looks again after a pause, or
// as soon as a child is started or reaped.
void ChildRegistry::collect_forever() {
  for (;;) {
    std::uint64_t seen = 0;
    {
      const std::lock_guard lock(change_mutex_);
      seen = generation_;
    }
    const platform::ChildEnd end = steps_.wait_for_a_child_end();
    if (end.kind == platform::ChildEnd::Kind::interrupted) continue;
    if (end.kind == platform::ChildEnd::Kind::no_child) {
      // None can be adopted before the next one starts.
      wait_for_change(seen, std::nullopt);
      continue;
    }
    if (!collect(end.pid)) wait_for_change(seen, kCollectorPause);
  }
}

bool ChildRegistry::collect(ProcessId ended) {
  collect_ended_orphans();
  return !steps_.ended_uncollected(ended);
}

void ChildRegistry::wait_for_change(std::uint64_t seen, std::optional<std::chrono::milliseconds> at_most) {
  std::unique_lock lock(change_mutex_);
  const auto moved = [&] { return generation_ != seen; };
  if (at_most) {
    changed_.wait_for(lock, *at_most, moved);
  } else {
    changed_.wait(lock, moved);
  }
}

ChildRegistry& child_registry() {
  // Never destroyed: abandoned threads and the collector may still use it.
  static auto* registry = new ChildRegistry(os_tree_steps());
  return *registry;
}

platform::Result<platform::Completed> run_captured_process(const platform::Command& command) {
  return platform::run_captured_process(command, child_registry());
}

}  // namespace cleanup
