// Processes through /proc (Linux): the stat and the children lists of each
// process, and process descriptors (pidfd) where the kernel has them, so that
// a number given to a new process meanwhile is never signalled.
#include "platform/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "posix_fd.hpp"

namespace platform {

static_assert(std::is_same_v<ProcessId, pid_t>);

namespace {

int number(ProcessSignal signal) { return signal == ProcessSignal::stop ? SIGSTOP : SIGKILL; }

}  // namespace

std::optional<ProcessStat> read_stat(ProcessId pid) {
  std::array<char, 64> path{};
  std::snprintf(path.data(), path.size(), "/proc/%d/stat", static_cast<int>(pid));
  const posix::Fd file(::open(path.data(), O_RDONLY | O_CLOEXEC));
  if (!file.open()) return std::nullopt;
  // The fields needed come within the first bytes: "{pid} ({name}) {state}
  // {parent} {group} ...", where the name is at most 15 bytes and may hold
  // ')' itself, so the name ends at the last ')' of what is read.
  std::array<char, 128> text{};
  ssize_t n = 0;
  do {
    n = ::read(file.get(), text.data(), text.size() - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  const char* name_end = std::strrchr(text.data(), ')');
  ProcessStat stat;
  int parent = 0;
  int group = 0;
  if (name_end == nullptr || std::sscanf(name_end + 1, " %c %d %d", &stat.state, &parent, &group) != 3) {
    return std::nullopt;
  }
  stat.parent = static_cast<pid_t>(parent);
  stat.group = static_cast<pid_t>(group);
  return stat;
}

namespace {

// Appends the children listed in one thread's "children" file.
void append_children(const std::string& children_file, std::vector<pid_t>& children) {
  const posix::Fd file(::open(children_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.open()) return;
  std::string list;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n > 0) {
      list.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  const char* at = list.c_str();
  char* end = nullptr;
  for (long child = std::strtol(at, &end, 10); end != at; child = std::strtol(at, &end, 10)) {
    children.push_back(static_cast<pid_t>(child));
    at = end;
  }
}

}  // namespace

std::vector<ProcessId> children_of(ProcessId pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  while (const dirent* task = ::readdir(dir)) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    append_children(tasks + "/" + task->d_name + "/children", children);
  }
  ::closedir(dir);
  return children;
}

std::vector<ProcessId> adopted_children(ProcessId pid) {
  // The kernel hands an orphan to the first thread of its subreaper that has
  // not begun to exit, which is the main thread while that runs: one file in
  // place of one per thread. Once the main thread has ended, every thread's.
  const std::string main_task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
  std::array<char, 128> text{};
  const posix::Fd stat(::open((main_task + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  ssize_t n = -1;
  if (stat.open()) {
    do {
      n = ::read(stat.get(), text.data(), text.size() - 1);
    } while (n < 0 && errno == EINTR);
  }
  const char* name_end = n > 0 ? std::strrchr(text.data(), ')') : nullptr;
  char state = '?';
  if (name_end == nullptr || std::sscanf(name_end + 1, " %c", &state) != 1 || state == 'Z' || state == 'X') {
    return children_of(pid);
  }
  std::vector<pid_t> children;
  append_children(main_task + "/children", children);
  return children;
}

ProcessId own_process_group() noexcept { return ::getpgrp(); }

void signal_group(ProcessId group, ProcessSignal signal) noexcept {
  // Never 0 or 1: kill(-1) or kill(0) would reach far more than a group.
  if (group > 1) ::kill(-group, number(signal));
}

HeldProcess::HeldProcess(HeldProcess&& other) noexcept
    : pid_(other.pid_), descriptor_(std::exchange(other.descriptor_, -1)), stat_(other.stat_) {}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    pid_ = other.pid_;
    descriptor_ = std::exchange(other.descriptor_, -1);
    stat_ = other.stat_;
  }
  return *this;
}

HeldProcess::~HeldProcess() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<HeldProcess> HeldProcess::hold_child(ProcessId pid, ProcessId parent) {
  HeldProcess held;
  held.pid_ = pid;
  held.descriptor_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (held.descriptor_ < 0 && errno == ESRCH) return std::nullopt;
  const auto stat = read_stat(pid);
  // Read while the process still ran (checked after), so the number was its
  // own. (Its first thread may have ended while others go on: /proc shows it
  // as 'Z', but it has not ended until its descriptor says so.)
  if (!stat || stat->parent != parent || held.ended()) return std::nullopt;
  held.stat_ = *stat;
  return held;
}

bool HeldProcess::signal(ProcessSignal signal) const {
  const long rc = descriptor_ >= 0 ? ::syscall(SYS_pidfd_send_signal, descriptor_, number(signal), nullptr, 0)
                                   : ::kill(pid_, number(signal));
  return rc == 0;
}

bool HeldProcess::ended() const {
  if (descriptor_ >= 0) {
    pollfd ready{descriptor_, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
  }
  const auto now = read_stat(pid_);
  return !now || now->state == 'Z' || now->state == 'X';
}

bool HeldProcess::stopped_or_ended() const {
  if (ended()) return true;
  const auto now = read_stat(pid_);
  return !now || std::strchr("TtZX", now->state) != nullptr;
}

bool adopts_orphans() noexcept { return true; }

ChildEnd wait_for_a_child_end() noexcept {
  siginfo_t info{};
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) == 0) return {ChildEnd::Kind::ended, info.si_pid};
  return {errno == EINTR ? ChildEnd::Kind::interrupted : ChildEnd::Kind::no_child, 0};
}

bool ended_uncollected(ProcessId pid) noexcept {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void collect_if_ended(ProcessId pid) noexcept { ::waitpid(pid, nullptr, WNOHANG); }

}  // namespace platform
