// POSIX child processes: posix_spawn into a process group of its own with
// close-on-exec pipes and every other descriptor closed, and one poll loop
// that feeds standard input, drains both outputs and notices the child's end
// through a process descriptor.
//
// What a child leaves behind (Linux): the process is a child subreaper, so
// that what a tool moved out of its group's reach becomes a child of this
// process when its parent ends, rather than of init, and can still be found
// and stopped. Which of those to stop, and when, is the account's
// (ChildAccount: the clean-up library's registry of children).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "child.hpp"
#include "platform/process.hpp"
#include "posix_fd.hpp"

extern char** environ;

namespace platform::child {

using posix::Fd;

namespace {

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  // Close-on-exec from the start, so no concurrently spawned sibling inherits it.
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return errno_error("pipe2", errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The child's environment: ours without the removed and the overridden
// names, then the overrides in order (a later one replacing an earlier one).
std::vector<std::string> child_environment(const Command& command) {
  auto dropped = [&](std::string_view entry) {
    const auto name = entry.substr(0, entry.find('='));
    const auto same = [&](const std::string& other) { return other == name; };
    return std::any_of(command.env_remove.begin(), command.env_remove.end(), same) ||
           std::any_of(command.env.begin(), command.env.end(), [&](const auto& kv) { return same(kv.first); });
  };
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!dropped(*e)) env.emplace_back(*e);
  }
  for (std::size_t i = 0; i < command.env.size(); ++i) {
    const auto later = std::find_if(command.env.begin() + static_cast<std::ptrdiff_t>(i) + 1, command.env.end(),
                                    [&](const auto& kv) { return kv.first == command.env[i].first; });
    if (later == command.env.end()) env.push_back(command.env[i].first + "=" + command.env[i].second);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Owns the spawn attributes and file actions.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  int init_error = 0;
  SpawnSetup() {
    init_error = posix_spawnattr_init(&attr);
    if (init_error == 0) init_error = posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Default dispositions and an empty mask (the child must not inherit an
// ignored SIGPIPE or a blocked signal of the runner); a process group of its
// own, so that a stop reaches everything it started; its three pipe ends as
// standard streams and no other descriptor of ours. Returns an error number.
int prepare(SpawnSetup& setup, int in, int out, int err) {
  if (setup.init_error != 0) return setup.init_error;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
  for (const int rc : {posix_spawnattr_setsigdefault(&setup.attr, &all), posix_spawnattr_setsigmask(&setup.attr, &none),
                       posix_spawnattr_setpgroup(&setup.attr, 0), posix_spawnattr_setflags(&setup.attr, flags),
                       // dup2 clears close-on-exec on the three standard descriptors only.
                       posix_spawn_file_actions_adddup2(&setup.actions, in, STDIN_FILENO),
                       posix_spawn_file_actions_adddup2(&setup.actions, out, STDOUT_FILENO),
                       posix_spawn_file_actions_adddup2(&setup.actions, err, STDERR_FILENO),
                       // Not even a descriptor that someone left without close-on-exec.
                       posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1)}) {
    if (rc != 0) return rc;
  }
  return 0;
}

using ReadBuffer = std::array<char, 65536>;

// Reads what is available; false at end of file or on a read error.
bool read_some(int fd, ReadBuffer& buffer, std::string& into) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EINTR)) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Whether the child has ended, without reaping it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  int rc = 0;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  return rc != 0 || info.si_pid == pid;  // a failed wait cannot be waited on either
}

// Once per process, before the first child: writing to a child that stopped
// reading must give EPIPE, not end the process (the runner ignores SIGPIPE
// from its start; other users of this library get the same here); and what a
// child starts out of its group's reach becomes our child when its parent
// ends, so that it can still be found and stopped.
void prepare_process_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  });
}

// Without a process descriptor the child's end is looked for this often.
constexpr int kEndCheckMs = 10;

}  // namespace

struct Child {
  ChildAccount* account = nullptr;
  pid_t pid = 0;
  Fd ended;  // readable once the child has ended; not open where the system has no process descriptors
  Fd in;
  Fd out;
  Fd err;
  std::string_view pending;  // input not yet written
  std::string out_bytes;
  std::string err_bytes;
  std::unique_ptr<ReadBuffer> buffer = std::make_unique<ReadBuffer>();
  bool exited = false;
  bool reaped = false;
};

namespace {

// The poll loop: feeds input, drains both outputs and notices the child's
// end, until `done` holds or `until` passes. Never spins: every wait blocks
// on a descriptor or a timeout.
template <class Done>
bool pump(Child& c, Deadline until, Done done) {
  for (;;) {
    if (done()) return true;
    int timeout = -1;
    if (until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return done();
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    std::array<pollfd, 4> fds{};
    nfds_t n = 0;
    if (c.out.open()) fds[n++] = {c.out.get(), POLLIN, 0};
    if (c.err.open()) fds[n++] = {c.err.get(), POLLIN, 0};
    if (c.in.open()) fds[n++] = {c.in.get(), POLLOUT, 0};
    const bool watch_end = !c.exited;
    if (watch_end && c.ended.open()) fds[n++] = {c.ended.get(), POLLIN, 0};
    if (watch_end && !c.ended.open()) timeout = timeout < 0 ? kEndCheckMs : std::min(timeout, kEndCheckMs);
    if (n == 0 && timeout < 0) return done();  // nothing left to wait for
    if (::poll(fds.data(), n, timeout) < 0 && errno != EINTR && errno != EAGAIN) return done();
    for (nfds_t i = 0; i < n; ++i) {
      const int fd = fds[i].fd;
      if (fds[i].revents == 0) continue;
      if (fd == c.out.get()) {
        if (!read_some(fd, *c.buffer, c.out_bytes)) c.out.reset();
      } else if (fd == c.err.get()) {
        if (!read_some(fd, *c.buffer, c.err_bytes)) c.err.reset();
      } else if (fd == c.in.get()) {
        const ssize_t w = ::write(fd, c.pending.data(), std::min<std::size_t>(c.pending.size(), 65536));
        if (w > 0) c.pending.remove_prefix(static_cast<std::size_t>(w));
        // A child that stopped reading (EPIPE) simply gets no more input.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || c.pending.empty()) c.in.reset();
      } else if (fd == c.ended.get()) {
        c.exited = true;
      }
    }
    if (watch_end && !c.ended.open() && has_ended(c.pid)) c.exited = true;
  }
}

}  // namespace

namespace {

ChildTree tree_of(pid_t pid) { return ChildTree{static_cast<std::uintptr_t>(pid), pid}; }

Error run_ending() { return Error{"posix_spawn", ECANCELED, "the run is ending: no new child", ErrorKind::run_ending}; }

}  // namespace

Result<ChildPtr> start(const Command& command, ChildAccount& account) {
  prepare_process_once();
  auto pipes = make_three_pipes(make_pipe);
  if (!pipes) return pipes.error();
  auto& [in, out, err] = *pipes;

  std::vector<std::string> argv_texts;
  argv_texts.push_back(command.arg0 ? *command.arg0 : command.program.string());
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(command);
  auto envp = pointers(env_texts);

  SpawnSetup setup;
  if (const int rc = prepare(setup, in.read.get(), out.write.get(), err.write.get()); rc != 0) {
    return errno_error("posix_spawn setup", rc);
  }
  if (command.working_directory) {
    // Entered by the child before exec: one that cannot be entered fails the start.
    if (const int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_directory->c_str());
        rc != 0) {
      return errno_error("posix_spawn setup", rc, command.working_directory->string());
    }
  }
  pid_t pid = 0;
  {
    const std::shared_lock spawning(spawn_lock());
    if (!account.accepting()) return run_ending();
    // posix_spawn returns the error number (exec failures included) and leaves errno alone.
    const int rc = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return errno_error("posix_spawn", rc, command.program.string());
    if (!account.admit(tree_of(pid))) {
      // The process began to end during the spawn: this child goes at once.
      kill_tree(tree_of(pid));
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return run_ending();
    }
  }
  // Owned from here on: a child is only ever made for a started process.
  ChildPtr c(new Child);
  c->account = &account;
  c->pid = pid;
  // A process descriptor tells the child's end to poll; without one (an old
  // kernel) the end is looked for between polls.
  c->ended.reset(static_cast<int>(::syscall(SYS_pidfd_open, c->pid, 0)));
  // Our copies of the child's ends must go, or end of file never comes.
  c->out = std::move(out.read);
  c->err = std::move(err.read);
  if (command.stdin_data && !command.stdin_data->empty()) {
    c->pending = *command.stdin_data;
    c->in = std::move(in.write);
    ::fcntl(c->in.get(), F_SETFL, ::fcntl(c->in.get(), F_GETFL) | O_NONBLOCK);
  }
  return c;
}

bool wait_exit(Child& c, Deadline until) {
  return pump(c, until, [&] { return c.exited; });
}

bool drain(Child& c, Deadline until) {
  return pump(c, until, [&] { return !c.out.open() && !c.err.open(); });
}

}  // namespace platform::child

namespace platform {

void kill_tree(const ChildTree& tree) noexcept {
  // Only ever for a started child (kill with -1 or 0 would reach far more than the child).
  const auto pid = static_cast<pid_t>(tree.handle);
  if (pid <= 1) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it left its group
}

}  // namespace platform

namespace platform::child {

void stop_tree(Child& c) {
  // Not yet reaped, so neither the id nor the group can have been reused.
  if (c.reaped || c.pid <= 1) return;
  try {
    c.account->stop_tree(tree_of(c.pid));
  } catch (...) {
    kill_tree(tree_of(c.pid));  // out of memory: the group and the child at least
  }
}

Result<std::int32_t> reap(Child& c, std::string& out, std::string& err) {
  if (c.reaped) return Error{"reap", 0, "the child was reaped already", ErrorKind::misuse};
  c.in.reset();
  c.out.reset();
  c.err.reset();
  out = std::move(c.out_bytes);
  err = std::move(c.err_bytes);
  c.account->leaving(tree_of(c.pid));
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(c.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  const int wait_error = errno;
  c.reaped = true;
  // Only now: until the wait above, the number is this child's.
  c.account->reaped(tree_of(c.pid));
  if (waited < 0) return errno_error("waitpid", wait_error);
  if (WIFEXITED(status)) return static_cast<std::int32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<std::int32_t>(-WTERMSIG(status));
  return std::int32_t{1};
}

void destroy(Child* c) noexcept { delete c; }

}  // namespace platform::child
