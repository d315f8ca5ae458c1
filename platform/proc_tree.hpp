#pragma once
// Processes as /proc shows them (Linux), and stopping a whole tree of them,
// however its members regrouped themselves.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

#include "posix_fd.hpp"

namespace platform::child {

struct ProcStat {
  char state = '?';  // 'T'/'t' stopped, 'Z' ended and not yet collected, 'X' gone
  pid_t parent = 0;
  pid_t group = 0;
};

// The state, parent and process group of `pid`, from /proc/{pid}/stat.
std::optional<ProcStat> read_stat(pid_t pid);

// The children of `pid`, as the kernel lists them per thread of it (every
// thread's own children, and those it adopted).
std::vector<pid_t> children_of(pid_t pid);

// A process held by a process descriptor where the system has them: a signal
// sent through it reaches that process, never a later one that was given its
// number.
struct Held {
  pid_t pid = 0;
  posix::Fd fd;   // not open where the system has no process descriptors
  ProcStat stat;  // as it was when the process was found

  bool signal(int sig) const;
  [[nodiscard]] bool ended() const;
  [[nodiscard]] bool stopped_or_ended() const;
};

// `pid`, found among the children of `parent`, if it still is that child and
// still runs.
std::optional<Held> hold_child(pid_t pid, pid_t parent);

// The processes of a tree, stopped and then killed. Each process found is
// stopped (SIGSTOP) and seen stopped before its children are looked up, so
// that none of them can start another behind the walk; walks are repeated
// until one finds nothing new.
class TreeStop {
 public:
  // A process to stop with everything below it. true: it was new.
  bool add(Held held);
  [[nodiscard]] bool empty() const { return held_.empty(); }

  // Stops what was added since the last call, with everything below it.
  void stop_all();

  void kill_all() const;

  // Waits until every process of the tree has ended or `until` passes.
  void wait_ended(std::chrono::steady_clock::time_point until) const;

 private:
  std::vector<Held> held_;
  std::unordered_set<pid_t> seen_;
  std::size_t walked_ = 0;  // held_[0, walked_) are stopped and were walked
};

}  // namespace platform::child
