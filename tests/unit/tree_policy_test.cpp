// The clean-up library's stop of a whole tree and its account of children
// over fake steps: a table of processes that behaves as the system does for
// what the policy relies on (a process that ends leaves its children to this
// process, a subreaper; an ended child of this process stays until it is
// collected; a process that is not yet stopped may start another). No process
// is started; the real steps are tried in process_test.cpp and
// leftovers_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cleanup/child_registry.hpp"
#include "cleanup/trees.hpp"

namespace {

using namespace std::chrono_literals;
using cleanup::ChildTree;
using cleanup::HeldProcess;
using cleanup::ProcessId;
using cleanup::ProcessSignal;
using cleanup::ProcessStat;
using cleanup::TreeClock;

constexpr ProcessId kSelf = 100;
constexpr ProcessId kOwnGroup = 100;

struct Proc {
  ProcessId parent = kSelf;
  ProcessId group = 0;
  bool alive = true;
  bool collected = false;
  bool stopped = false;
  // How many times more its stop is asked about before it shows; until then
  // it still runs.
  int stop_lag = 0;
  // Killed while it still runs, it has just started another child, which
  // outlives it as this process's.
  bool spawns_while_running = false;
  // A stop ends it instead (a process that ended just before it was stopped).
  bool ends_when_stopped = false;
  // What ends below it becomes its child rather than this process's.
  bool subreaper = false;
};

class FakeProcesses final : public cleanup::TreeSteps {
 public:
  // A process, a child of `parent`, in process group `group` (0: its own).
  ProcessId start(ProcessId parent, ProcessId group = 0) {
    const ProcessId pid = next_++;
    procs[pid] = Proc{parent, group == 0 ? pid : group};
    return pid;
  }

  [[nodiscard]] bool alive(ProcessId pid) const { return procs.at(pid).alive; }
  [[nodiscard]] std::vector<ProcessId> living() const {
    std::vector<ProcessId> out;
    for (const auto& [pid, proc] : procs) {
      if (proc.alive) out.push_back(pid);
    }
    return out;
  }
  [[nodiscard]] bool signalled(ProcessId pid) const {
    return std::find(touched.begin(), touched.end(), pid) != touched.end();
  }

  ProcessId self() override { return kSelf; }
  ProcessId own_group() override { return kOwnGroup; }
  std::vector<ProcessId> children_of(ProcessId pid) override {
    std::vector<ProcessId> out;
    for (const auto& [child, proc] : procs) {
      if (proc.parent == pid && !proc.collected && (proc.alive || pid == kSelf)) out.push_back(child);
    }
    return out;
  }
  std::vector<ProcessId> adopted_children() override { return children_of(kSelf); }
  std::optional<ProcessStat> read_stat(ProcessId pid) override {
    const auto found = procs.find(pid);
    if (found == procs.end() || found->second.collected) return std::nullopt;
    const Proc& proc = found->second;
    return ProcessStat{proc.alive ? (proc.stopped ? 'T' : 'S') : 'Z', proc.parent, proc.group};
  }
  std::optional<HeldProcess> hold_child(ProcessId pid, ProcessId parent) override {
    const auto stat = read_stat(pid);
    if (!stat || stat->parent != parent || !procs.at(pid).alive) return std::nullopt;
    return HeldProcess(pid, *stat);
  }
  bool signal(const HeldProcess& held, ProcessSignal signal) override {
    touched.push_back(held.pid());
    return deliver(held.pid(), signal);
  }
  void signal_group(ProcessId group, ProcessSignal signal) override {
    groups_signalled.push_back(group);
    for (auto& [pid, proc] : procs) {
      if (proc.alive && proc.group == group) {
        touched.push_back(pid);
        deliver(pid, signal);
      }
    }
  }
  bool ended(const HeldProcess& held) override { return !procs.at(held.pid()).alive; }
  bool stopped_or_ended(const HeldProcess& held) override {
    Proc& proc = procs.at(held.pid());
    if (!proc.alive) return true;
    if (!proc.stopped) return false;
    if (proc.stop_lag > 0) {
      --proc.stop_lag;
      return false;
    }
    return true;
  }
  void kill_tree(const ChildTree& tree) override {
    trees_killed.push_back(tree.process);
    signal_group(tree.process, ProcessSignal::kill);
  }
  bool adopts_orphans() override { return false; }  // no collector thread in a test
  platform::ChildEnd wait_for_a_child_end() override { return {}; }
  bool ended_uncollected(ProcessId pid) override { return !procs.at(pid).alive && !procs.at(pid).collected; }
  void collect_if_ended(ProcessId pid) override {
    collect_calls.push_back(pid);
    Proc& proc = procs.at(pid);
    if (!proc.alive && proc.parent == kSelf) proc.collected = true;
  }
  TreeClock::time_point now() override { return now_; }
  void pause(std::chrono::microseconds length) override { now_ += length; }

  std::map<ProcessId, Proc> procs;
  std::vector<ProcessId> touched;  // every process a signal went to
  std::vector<ProcessId> groups_signalled;
  std::vector<ProcessId> trees_killed;
  std::vector<ProcessId> collect_calls;
  const TreeClock::time_point start_time = TreeClock::time_point{} + 1h;

 private:
  [[nodiscard]] bool shows_stopped(ProcessId pid) const {
    const Proc& proc = procs.at(pid);
    return proc.stopped && proc.stop_lag == 0;
  }
  bool deliver(ProcessId pid, ProcessSignal signal) {
    Proc& proc = procs.at(pid);
    if (!proc.alive) return false;
    if (signal == ProcessSignal::kill && proc.spawns_while_running && !shows_stopped(pid)) start(pid, proc.group);
    if (signal == ProcessSignal::kill || proc.ends_when_stopped) {
      end(pid);
    } else {
      proc.stopped = true;
    }
    return true;
  }
  // Its children become the nearest living subreaper's above it, or this
  // process's, itself a subreaper.
  void end(ProcessId pid) {
    procs.at(pid).alive = false;
    ProcessId heir = procs.at(pid).parent;
    while (heir != kSelf && !(procs.at(heir).alive && procs.at(heir).subreaper)) heir = procs.at(heir).parent;
    for (auto& [child, proc] : procs) {
      if (proc.parent == pid && proc.alive) proc.parent = heir;
    }
  }

  ProcessId next_ = 200;
  TreeClock::time_point now_ = start_time;
};

// A run's child as the registry is told of it.
ChildTree tree_of(ProcessId pid) { return ChildTree{static_cast<std::uintptr_t>(pid), pid}; }

TEST(TreePolicy, EverythingBelowTheToolGoesHoweverItRegrouped) {
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId tool = fake.start(kSelf);
  ASSERT_TRUE(registry.admit(tree_of(tool)));
  const ProcessId in_group = fake.start(tool, tool);
  const ProcessId own_session = fake.start(tool);
  const ProcessId below_that = fake.start(own_session);
  const ProcessId deeper = fake.start(below_that, below_that);
  registry.stop_tree(tree_of(tool));
  EXPECT_EQ(fake.living(), std::vector<ProcessId>{}) << "a process of the tool's tree was left running";
  EXPECT_FALSE(fake.alive(in_group) || fake.alive(own_session) || fake.alive(deeper));
}

TEST(TreePolicy, EveryProcessIsSeenStoppedBeforeTheTreeIsKilled) {
  // One that still runs when the kill comes may have started another just
  // before it, which no walk found.
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId tool = fake.start(kSelf);
  ASSERT_TRUE(registry.admit(tree_of(tool)));
  const ProcessId spawner = fake.start(tool);
  fake.procs[spawner].spawns_while_running = true;
  fake.procs[spawner].stop_lag = 5;
  fake.start(spawner);
  registry.stop_tree(tree_of(tool));
  EXPECT_EQ(fake.living(), std::vector<ProcessId>{});
  EXPECT_EQ(fake.procs.size(), 3U) << "the spawner was killed before its stop took hold";
}

TEST(TreePolicy, AStopThatNeverShowsIsWaitedForOnlyUpToTheBound) {
  FakeProcesses fake;
  cleanup::TreeStop stop(fake);
  const ProcessId stuck = fake.start(kSelf);
  fake.procs[stuck].stop_lag = 1'000'000;
  const ProcessId below = fake.start(stuck);
  ASSERT_TRUE(stop.add(*fake.hold_child(stuck, kSelf)));
  stop.stop_all();
  const auto waited = fake.now() - fake.start_time;
  EXPECT_GE(waited, cleanup::kStopWait);
  EXPECT_LT(waited, cleanup::kStopWait + 20ms);
  // The walk went on below it all the same.
  EXPECT_EQ(stop.size(), 2U);
  stop.kill_all();
  EXPECT_FALSE(fake.alive(below));
}

TEST(TreePolicy, WhatAMemberLeftWhenItEndedBeforeItsStopIsFoundAmongTheOrphans) {
  // The member ends as it is stopped: its child becomes this process's, in a
  // group of its own, and only a further look among the orphans finds it.
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId tool = fake.start(kSelf);
  ASSERT_TRUE(registry.admit(tree_of(tool)));
  const ProcessId quitter = fake.start(tool);
  fake.procs[quitter].ends_when_stopped = true;
  const ProcessId left = fake.start(quitter);
  const ProcessId below_left = fake.start(left);
  registry.stop_tree(tree_of(tool));
  EXPECT_FALSE(fake.alive(left)) << "an orphan of the ending tool was left running";
  EXPECT_FALSE(fake.alive(below_left));
}

TEST(TreePolicy, WhatAStoppedSubreaperOfTheTreeAdoptedIsFoundBelowIt) {
  // Each walk looks below every process found so far, not only the new ones.
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId tool = fake.start(kSelf);
  ASSERT_TRUE(registry.admit(tree_of(tool)));
  const ProcessId subreaper = fake.start(tool);
  fake.procs[subreaper].subreaper = true;
  const ProcessId quitter = fake.start(subreaper);
  fake.procs[quitter].ends_when_stopped = true;
  const ProcessId adopted = fake.start(quitter);
  registry.stop_tree(tree_of(tool));
  EXPECT_FALSE(fake.alive(adopted)) << "what the tree's own subreaper adopted was left running";
}

TEST(TreePolicy, AnOrphanOfAnotherGroupIsLeftAloneWhileAnotherRunGoesOn) {
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId tool = fake.start(kSelf);
  const ProcessId other_tool = fake.start(kSelf);
  ASSERT_TRUE(registry.admit(tree_of(tool)));
  ASSERT_TRUE(registry.admit(tree_of(other_tool)));
  // Maybe a daemon of the other run's tool, whose parent ended.
  const ProcessId orphan = fake.start(kSelf);
  registry.stop_tree(tree_of(tool));
  EXPECT_FALSE(fake.alive(tool));
  EXPECT_TRUE(fake.alive(orphan)) << "an orphan was stopped while another run could still own it";
  EXPECT_FALSE(fake.signalled(orphan)) << "not even stopped for a moment";
  EXPECT_TRUE(fake.alive(other_tool)) << "another run's tool was stopped";
  EXPECT_FALSE(fake.signalled(other_tool));
}

TEST(TreePolicy, AnOrphanInTheToolsOwnGroupGoesWithItWhileOtherRunsGoOn) {
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId tool = fake.start(kSelf);
  const ProcessId other_tool = fake.start(kSelf);
  ASSERT_TRUE(registry.admit(tree_of(tool)));
  ASSERT_TRUE(registry.admit(tree_of(other_tool)));
  const ProcessId orphan_of_tool = fake.start(kSelf, tool);
  const ProcessId below_it = fake.start(orphan_of_tool);
  registry.stop_tree(tree_of(tool));
  EXPECT_FALSE(fake.alive(orphan_of_tool));
  EXPECT_FALSE(fake.alive(below_it));
  EXPECT_TRUE(fake.alive(other_tool));
}

TEST(TreePolicy, TheLastRunLeftStopsEveryOrphanButNeverTheProcesssOwnChildren) {
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId earlier = fake.start(kSelf);
  ASSERT_TRUE(registry.admit(tree_of(earlier)));
  const ProcessId tool = fake.start(kSelf);
  ASSERT_TRUE(registry.admit(tree_of(tool)));
  // The earlier run ended and was reaped; what it left is an orphan now.
  registry.reaped(tree_of(earlier));
  fake.procs[earlier].alive = false;
  fake.procs[earlier].collected = true;
  const ProcessId from_earlier_run = fake.start(kSelf);
  // Started by other code of this process in its own group, which waits for it itself.
  const ProcessId helper = fake.start(kSelf, kOwnGroup);
  registry.stop_tree(tree_of(tool));
  EXPECT_FALSE(fake.alive(from_earlier_run)) << "an orphan outlived the last run";
  EXPECT_TRUE(fake.alive(helper));
  EXPECT_FALSE(fake.signalled(helper));
}

TEST(TreePolicy, TheCollectorTakesEndedOrphansAndNoChildThatARunReaps) {
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId tool = fake.start(kSelf);
  ASSERT_TRUE(registry.admit(tree_of(tool)));
  const ProcessId ended_orphan = fake.start(kSelf);
  const ProcessId running_orphan = fake.start(kSelf);
  const ProcessId helper = fake.start(kSelf, kOwnGroup);
  fake.procs[tool].alive = false;  // ended, and its run has not reaped it yet
  fake.procs[ended_orphan].alive = false;
  fake.procs[helper].alive = false;
  registry.collect_ended_orphans();
  EXPECT_EQ(fake.collect_calls, std::vector<ProcessId>{ended_orphan});
  EXPECT_TRUE(fake.ended_uncollected(tool)) << "the tool's exit value must stay for its run";
  EXPECT_TRUE(fake.alive(running_orphan));
  // Reaped by its run, its number is no longer a run's: were it an ended child
  // again, it would be an orphan's.
  registry.reaped(tree_of(tool));
  registry.collect_ended_orphans();
  EXPECT_EQ(fake.collect_calls, (std::vector<ProcessId>{ended_orphan, tool}));
}

TEST(TreePolicy, AReapForgetsOneStartOnlyWhenANumberCameBackMeanwhile) {
  // Between a reap and its report, a new child was given the same number.
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId pid = fake.start(kSelf);
  ASSERT_TRUE(registry.admit(tree_of(pid)));
  ASSERT_TRUE(registry.admit(tree_of(pid)));
  registry.reaped(tree_of(pid));
  fake.procs[pid].alive = false;
  registry.collect_ended_orphans();
  EXPECT_EQ(fake.collect_calls, std::vector<ProcessId>{}) << "the new child's exit value was taken from its run";
}

TEST(TreePolicy, ClosingKillsEveryLiveTreeAndRefusesNewOnes) {
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId first = fake.start(kSelf);
  const ProcessId second = fake.start(kSelf);
  const ProcessId done = fake.start(kSelf);
  for (const ProcessId pid : {first, second, done}) ASSERT_TRUE(registry.admit(tree_of(pid)));
  registry.leaving(tree_of(done));
  EXPECT_TRUE(registry.accepting());
  EXPECT_EQ(registry.close_and_kill_all(), 2U);
  EXPECT_EQ(fake.trees_killed, (std::vector<ProcessId>{first, second}));
  EXPECT_FALSE(fake.alive(first) || fake.alive(second));
  EXPECT_FALSE(registry.accepting());
  // A start that was under way learns it at its admission, and kills its own tree.
  const ProcessId late = fake.start(kSelf);
  EXPECT_FALSE(registry.admit(tree_of(late)));
  EXPECT_EQ(registry.close_and_kill_all(), 2U) << "a refused tree is not registered";
}

TEST(TreePolicy, OneLookAtTheChildrenStopsThemWithEverythingBelowAndWaitsForTheirEnd) {
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId orphan = fake.start(kSelf);
  const ProcessId below = fake.start(orphan);
  const ProcessId also = fake.start(kSelf, kOwnGroup);
  EXPECT_EQ(registry.stop_children_once(fake.now() + 5s), 2U);
  EXPECT_FALSE(fake.alive(orphan) || fake.alive(below) || fake.alive(also));
}

TEST(TreePolicy, OneLookPastItsBoundLeavesWhatItFindsAlone) {
  FakeProcesses fake;
  cleanup::ChildRegistry registry(fake);
  const ProcessId orphan = fake.start(kSelf);
  EXPECT_EQ(registry.stop_children_once(fake.now()), 1U);
  EXPECT_TRUE(fake.alive(orphan));
  EXPECT_FALSE(fake.signalled(orphan));
}

}  // namespace
