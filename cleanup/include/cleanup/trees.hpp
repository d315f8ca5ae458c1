#pragma once
// Stopping a whole tree of processes however its members regrouped
// themselves, over the steps of the platform layer that it takes
// (platform/process_tree.hpp), so that it can be tried against fake steps:
// each process found is stopped and seen stopped before its children are
// looked up, so that none of them can start another behind the walk, and
// walks are repeated until one finds nothing new; then all of them are killed.

#include <chrono>
#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/process.hpp"
#include "platform/process_tree.hpp"

namespace cleanup {

using platform::ChildTree;
using platform::HeldProcess;
using platform::ProcessId;
using platform::ProcessSignal;
using platform::ProcessStat;
using TreeClock = std::chrono::steady_clock;

// How long a walk waits for the processes it stopped to show as stopped.
inline constexpr std::chrono::milliseconds kStopWait{1000};

// The steps that the stop of trees and the account of children take; the
// real ones are the platform layer's (os_tree_steps).
class TreeSteps {
 public:
  TreeSteps() = default;
  TreeSteps(const TreeSteps&) = delete;
  TreeSteps& operator=(const TreeSteps&) = delete;
  virtual ~TreeSteps() = default;

  virtual ProcessId self() = 0;
  virtual ProcessId own_group() = 0;
  virtual std::vector<ProcessId> children_of(ProcessId pid) = 0;
  // At least the orphans that this process adopted (platform/process_tree.hpp).
  virtual std::vector<ProcessId> adopted_children() = 0;
  virtual std::optional<ProcessStat> read_stat(ProcessId pid) = 0;
  virtual std::optional<HeldProcess> hold_child(ProcessId pid, ProcessId parent) = 0;
  virtual bool signal(const HeldProcess& held, ProcessSignal signal) = 0;
  virtual void signal_group(ProcessId group, ProcessSignal signal) = 0;
  virtual bool ended(const HeldProcess& held) = 0;
  virtual bool stopped_or_ended(const HeldProcess& held) = 0;
  virtual void kill_tree(const ChildTree& tree) = 0;

  // The collection of orphans (platform/process_tree.hpp).
  virtual bool adopts_orphans() = 0;
  virtual platform::ChildEnd wait_for_a_child_end() = 0;
  virtual bool ended_uncollected(ProcessId pid) = 0;
  virtual void collect_if_ended(ProcessId pid) = 0;

  virtual TreeClock::time_point now() = 0;
  virtual void pause(std::chrono::microseconds length) = 0;
};

// The real steps, through the platform layer.
TreeSteps& os_tree_steps();

// The processes of a tree, stopped and then killed.
class TreeStop {
 public:
  explicit TreeStop(TreeSteps& steps) : steps_(steps) {}

  // A process to stop with everything below it. true: it was new.
  bool add(HeldProcess held);
  [[nodiscard]] bool empty() const { return held_.empty(); }
  [[nodiscard]] std::size_t size() const { return held_.size(); }

  // Stops what was added since the last call, with everything below it:
  // each process is signalled, its stop waited for (up to kStopWait), and
  // only then are the children of every process found so far looked up;
  // until a walk finds nothing new.
  void stop_all();

  void kill_all() const;

  // Waits until every process of the tree has ended or `until` passes.
  void wait_ended(TreeClock::time_point until) const;

 private:
  // Waits, in pauses that grow from 0.1 ms to 10 ms, until `done` holds or
  // `until` passes.
  template <class Done>
  void wait_briefly(TreeClock::time_point until, Done done) const;

  TreeSteps& steps_;
  std::vector<HeldProcess> held_;
  std::unordered_set<ProcessId> seen_;
  std::size_t walked_ = 0;  // held_[0, walked_) are stopped and were walked
};

}  // namespace cleanup
