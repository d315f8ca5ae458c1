// Walking and stopping process trees through /proc (Linux): the stat and the
// children lists of each process, and process descriptors (pidfd) where the
// kernel has them, so that a number given to a new process meanwhile is never
// signalled.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "proc_tree.hpp"

namespace platform::child {

using Clock = std::chrono::steady_clock;

namespace {

// How long a walk waits for the processes it stopped to show as stopped.
constexpr std::chrono::milliseconds kStopWait{1000};

// Waits, in pauses that grow from 0.1 ms to 10 ms, until `done` holds or
// `until` passes.
template <class Done>
void wait_briefly(Clock::time_point until, Done done) {
  auto pause = std::chrono::microseconds(100);
  while (!done() && Clock::now() < until) {
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace

std::optional<ProcStat> read_stat(pid_t pid) {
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
  ProcStat stat;
  int parent = 0;
  int group = 0;
  if (name_end == nullptr || std::sscanf(name_end + 1, " %c %d %d", &stat.state, &parent, &group) != 3) {
    return std::nullopt;
  }
  stat.parent = static_cast<pid_t>(parent);
  stat.group = static_cast<pid_t>(group);
  return stat;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  std::string list;
  std::array<char, 4096> buffer{};
  while (const dirent* task = ::readdir(dir)) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    const posix::Fd file(::open((tasks + "/" + task->d_name + "/children").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.open()) continue;
    list.clear();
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
  ::closedir(dir);
  return children;
}

bool Held::signal(int sig) const {
  const long rc = fd.open() ? ::syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0) : ::kill(pid, sig);
  return rc == 0;
}

bool Held::ended() const {
  if (fd.open()) {
    pollfd ready{fd.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
  }
  const auto now = read_stat(pid);
  return !now || now->state == 'Z' || now->state == 'X';
}

bool Held::stopped_or_ended() const {
  if (ended()) return true;
  const auto now = read_stat(pid);
  return !now || std::strchr("TtZX", now->state) != nullptr;
}

std::optional<Held> hold_child(pid_t pid, pid_t parent) {
  Held held;
  held.pid = pid;
  held.fd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!held.fd.open() && errno == ESRCH) return std::nullopt;
  const auto stat = read_stat(pid);
  // Read while the process still ran (checked after), so the number was its
  // own. (Its first thread may have ended while others go on: /proc shows it
  // as 'Z', but it has not ended until its descriptor says so.)
  if (!stat || stat->parent != parent || held.ended()) return std::nullopt;
  held.stat = *stat;
  return held;
}

bool TreeStop::add(Held held) {
  if (!seen_.insert(held.pid).second) return false;
  held_.push_back(std::move(held));
  return true;
}

void TreeStop::stop_all() {
  while (walked_ < held_.size()) {
    const std::size_t found = held_.size();
    // (One that may not be signalled is not waited for.)
    std::vector<const Held*> stopping;
    for (std::size_t i = walked_; i < found; ++i) {
      if (held_[i].signal(SIGSTOP)) stopping.push_back(&held_[i]);
    }
    wait_briefly(Clock::now() + kStopWait, [&] {
      return std::all_of(stopping.begin(), stopping.end(), [](const Held* h) { return h->stopped_or_ended(); });
    });
    // Below every process found so far, not only the new ones: a stopped
    // process that is a subreaper itself may have adopted one meanwhile.
    for (std::size_t i = 0; i < found; ++i) {
      const pid_t parent = held_[i].pid;
      for (const pid_t child : children_of(parent)) {
        if (seen_.contains(child)) continue;
        if (auto held = hold_child(child, parent)) add(std::move(*held));
      }
    }
    walked_ = found;
  }
}

void TreeStop::kill_all() const {
  for (const Held& held : held_) held.signal(SIGKILL);
}

void TreeStop::wait_ended(Clock::time_point until) const {
  wait_briefly(until, [&] { return std::all_of(held_.begin(), held_.end(), [](const Held& h) { return h.ended(); }); });
}

}  // namespace platform::child
