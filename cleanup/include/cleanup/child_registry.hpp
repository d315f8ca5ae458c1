#pragma once
// The process's account of its children (platform::ChildAccount), kept for
// every run: the live child trees, to be stopped at an ending with no new
// child from then on; the children started by a run, each its run's to reap;
// and, where the system makes this process adopt what a tool left running
// when its parent ended (Linux), those orphans: which of them the end of a
// run may stop, and the collection of those that ended.
//
// An orphan no longer tells which run it came from. While other runs go on it
// may be a daemon of one of them, so it is left alone; a run that ends while
// no other child started by this process is left stops every orphan (all of
// them come from runs that have ended, or this one); an orphan in the ending
// tool's own process group is that tool's, and goes with it; and the end of
// the process stops everything (stop_children_once, repeated by
// children.cpp). One thread collects orphans as they end, and never a child
// that a run reaps itself (its run reads its exit value) or that other code
// of the process started in the process's own group.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "cleanup/trees.hpp"
#include "platform/process.hpp"

namespace cleanup {

class ChildRegistry final : public platform::ChildAccount {
 public:
  explicit ChildRegistry(TreeSteps& steps) : steps_(steps) {}

  // platform::ChildAccount: what every run tells.
  [[nodiscard]] bool accepting() override;
  [[nodiscard]] bool admit(const ChildTree& tree) override;
  // The whole tree of the tool, everything below each of its members however
  // they regrouped, and the orphans that its end may stop; each walk again
  // until nothing new is found (a process that ended before it was stopped
  // left its children to this process); then all of them killed.
  void stop_tree(const ChildTree& tree) override;
  void leaving(const ChildTree& tree) override;
  void reaped(const ChildTree& tree) override;

  // Kills every live tree and refuses new children from then on. Returns
  // how many it killed. It does not wait for starts under way (a start under
  // way when a Windows console delivers Ctrl-C can wait for ever under Wine):
  // each of them learns at its admission that the registry is closed, and
  // kills its own tree.
  std::size_t close_and_kill_all();

  // One look at every child this process has now: each is stopped with
  // everything below it and killed, and the end of all of them is waited for
  // until `until`; once `until` has passed, what is found is left alone.
  // Returns how many it found.
  std::size_t stop_children_once(TreeClock::time_point until);

  // Adds to `stop` the orphans that the end of the run of `tool` may stop
  // (see above). true: it added one.
  bool add_orphans(TreeStop& stop, ProcessId tool);

  // Collects every orphan that has ended.
  void collect_ended_orphans();

 private:
  // The children of this process that it adopted: neither started by a run
  // nor in the process's own group, where other code of the process starts
  // its children and waits for them itself. Call with the spawn lock held
  // exclusively, so that every started child is known.
  template <class Each>
  void for_each_orphan(Each each);

  [[nodiscard]] std::vector<ProcessId> started() const;
  // Starts the collector's thread once; where no thread can be made now (a
  // process limit), the next start of a child tries again.
  void start_collector_once();
  void changed();
  [[noreturn]] void collect_forever();
  // true: `ended`, the child that ended, is gone now.
  bool collect(ProcessId ended);
  void wait_for_change(std::uint64_t seen, std::optional<std::chrono::milliseconds> at_most);

  TreeSteps& steps_;
  mutable std::mutex mutex_;
  std::vector<ChildTree> trees_;
  std::vector<ProcessId> started_;
  bool closed_ = false;

  std::once_flag collector_started_;
  std::mutex change_mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
};

// The process's registry, over the real steps.
ChildRegistry& child_registry();

// platform::run_captured_process, with the process's registry as its account.
platform::Result<platform::Completed> run_captured_process(const platform::Command& command);

}  // namespace cleanup
