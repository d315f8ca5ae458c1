#pragma once
// The processes below this one as the system shows them, and the signals that
// stop and kill one of them: the stateless steps that the clean-up library's
// stop of a tree and its collector of orphans are made of (cleanup/trees.hpp).
// On Linux through /proc and process descriptors. On Windows a tool's tree is
// its job object and nothing of it becomes a child of this process: there they
// find nothing and reach nothing.

#include <optional>
#include <vector>

namespace platform {

using ProcessId = int;

struct ProcessStat {
  char state = '?';  // 'T'/'t' stopped, 'Z' ended and not yet collected, 'X' gone
  ProcessId parent = 0;
  ProcessId group = 0;
};

// The state, parent and process group of `pid`.
std::optional<ProcessStat> read_stat(ProcessId pid);

// The children of `pid`, as the kernel lists them per thread of it (every
// thread's own children, and those it adopted).
std::vector<ProcessId> children_of(ProcessId pid);

// Of the children of `pid`, at least those it adopted as a subreaper, the
// orphans of its trees (and perhaps some of its own): read from the one
// thread the kernel gives orphans to.
std::vector<ProcessId> adopted_children(ProcessId pid);

// This process's process group.
ProcessId own_process_group() noexcept;

enum class ProcessSignal { stop, kill };

// Sends `signal` to every member of process group `group` (> 1).
void signal_group(ProcessId group, ProcessSignal signal) noexcept;

// A process held, where the system can, by a process descriptor: a signal
// sent through it reaches that process, never a later one that was given its
// number.
class HeldProcess {
 public:
  HeldProcess() = default;
  // Held by its number alone: for a child not yet reaped, whose number
  // cannot have been given to another process.
  HeldProcess(ProcessId pid, ProcessStat stat) : pid_(pid), stat_(stat) {}
  HeldProcess(HeldProcess&& other) noexcept;
  HeldProcess& operator=(HeldProcess&& other) noexcept;
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  ~HeldProcess();

  // `pid`, found among the children of `parent`, if it still is that child
  // and still runs.
  static std::optional<HeldProcess> hold_child(ProcessId pid, ProcessId parent);

  [[nodiscard]] ProcessId pid() const { return pid_; }
  // As it was when the process was found.
  [[nodiscard]] const ProcessStat& stat() const { return stat_; }

  // true: sent.
  bool signal(ProcessSignal signal) const;
  [[nodiscard]] bool ended() const;
  [[nodiscard]] bool stopped_or_ended() const;

 private:
  ProcessId pid_ = 0;
  int descriptor_ = -1;  // a process descriptor; none where the system has none
  ProcessStat stat_;
};

// Whether what a child leaves running when it ends becomes a child of this
// process (Linux: the process is made a child subreaper before its first
// child starts), so that it can still be found, stopped and collected.
bool adopts_orphans() noexcept;

// The end of some child of this process, waited for without collecting it.
struct ChildEnd {
  enum class Kind { ended, interrupted, no_child } kind = Kind::no_child;
  ProcessId pid = 0;  // the child that ended
};
ChildEnd wait_for_a_child_end() noexcept;

// Whether child `pid` has ended and is not yet collected.
bool ended_uncollected(ProcessId pid) noexcept;

// Collects child `pid` if it has ended; never waits.
void collect_if_ended(ProcessId pid) noexcept;

}  // namespace platform
