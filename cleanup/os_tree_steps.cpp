// The steps of the stop of trees and of the account of children on the real
// system, through the platform layer.
#include <thread>

#include "cleanup/trees.hpp"
#include "platform/this_process.hpp"

namespace cleanup {

namespace {

// Binds the tree-stopping logic to the real system: each step goes straight to the platform layer,
// the held process, the clock or the thread's sleep. TreeStop drives it in rounds, signalling held
// processes to stop, polling until they have, then listing and holding their children. The object
// keeps no state between calls.
class OsTreeSteps final : public TreeSteps {
 public:
  ProcessId self() override { return static_cast<ProcessId>(platform::current_process_id()); }
  ProcessId own_group() override { return platform::own_process_group(); }
  std::vector<ProcessId> children_of(ProcessId pid) override { return platform::children_of(pid); }
  std::vector<ProcessId> adopted_children() override { return platform::adopted_children(self()); }
  std::optional<ProcessStat> read_stat(ProcessId pid) override { return platform::read_stat(pid); }
  std::optional<HeldProcess> hold_child(ProcessId pid, ProcessId parent) override {
    return HeldProcess::hold_child(pid, parent);
  }
  // False makes TreeStop::stop_all leave the process out of its wait.
  bool signal(const HeldProcess& held, ProcessSignal signal) override { return held.signal(signal); }
  void signal_group(ProcessId group, ProcessSignal signal) override { platform::signal_group(group, signal); }
  bool ended(const HeldProcess& held) override { return held.ended(); }
  // Ended counts too: a process that dies before it stops would otherwise hold up the wait until
  // its deadline.
  bool stopped_or_ended(const HeldProcess& held) override { return held.stopped_or_ended(); }
  void kill_tree(const ChildTree& tree) override { platform::kill_tree(tree); }
  bool adopts_orphans() override { return platform::adopts_orphans(); }
  platform::ChildEnd wait_for_a_child_end() override { return platform::wait_for_a_child_end(); }
  bool ended_uncollected(ProcessId pid) override { return platform::ended_uncollected(pid); }
  void collect_if_ended(ProcessId pid) override { platform::collect_if_ended(pid); }
  TreeClock::time_point now() override { return TreeClock::now(); }
  // sleep_for may oversleep, so a wait can pass its deadline by a pause; wait_briefly asks for 100
  // us, doubling up to 10 ms.
  void pause(std::chrono::microseconds length) override { std::this_thread::sleep_for(length); }
};

}  // namespace

TreeSteps& os_tree_steps() {
  static auto* steps = new OsTreeSteps;  // never destroyed: the collector's thread uses it until the process ends
  return *steps;
}

}  // namespace cleanup
