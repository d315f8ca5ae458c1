// POSIX child processes: posix_spawn with close-on-exec pipes, one poll loop
// that feeds standard input and drains both outputs while the child runs, and
// a per-child deadline that stops the child's whole process group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/process.hpp"

extern char** environ;

namespace platform {

namespace {

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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

// The child's environment: ours, without the overridden names, then the
// overrides in order (a later one replacing an earlier one).
std::vector<std::string> child_environment(const Command& command) {
  auto overridden = [&](std::string_view entry) {
    const auto eq = entry.find('=');
    const auto name = entry.substr(0, eq);
    for (const auto& [key, value] : command.env) {
      if (key == name) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!overridden(*e)) env.emplace_back(*e);
  }
  for (std::size_t i = 0; i < command.env.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < command.env.size(); ++j)
      later = later || command.env[j].first == command.env[i].first;
    if (!later) env.push_back(command.env[i].first + "=" + command.env[i].second);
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
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Result<pid_t> spawn(const Command& command, const Pipe& in, const Pipe& out, const Pipe& err) {
  SpawnSetup setup;
  // Default dispositions and an empty mask: the child must not inherit an
  // ignored SIGPIPE or a blocked signal from the runner. Its own process
  // group lets a time limit stop everything it started.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  // dup2 clears close-on-exec on the three standard descriptors only.
  posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(command.program.string());
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(command);
  auto envp = pointers(env_texts);

  pid_t pid = 0;
  // posix_spawn returns the error number (exec failures included) and leaves errno alone.
  const int rc = ::posix_spawn(&pid, argv_texts[0].c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return errno_error("posix_spawn", rc, argv_texts[0]);
  return pid;
}

void ignore_sigpipe_once() {
  // A child that stops reading its input must give EPIPE, not end the runner.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Reads what is available; false at end of file or on a read error.
bool drain(int fd, std::string& into) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

using Clock = std::chrono::steady_clock;

// Whether the child has ended, without reaping it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  int rc = 0;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 && info.si_pid == pid;
}

// The poll loop: feeds stdin, drains both outputs until end of file, and
// enforces the deadline. Returns whether the child was stopped at its limit.
bool pump(pid_t pid, const Command& command, Fd& in, Fd& out, Fd& err, Completed& result) {
  std::string_view pending = command.stdin_data ? std::string_view(*command.stdin_data) : std::string_view();
  if (pending.empty()) in.reset();  // end of file at once
  if (in.get() >= 0) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  std::optional<Clock::time_point> deadline;
  if (command.time_limit) deadline = Clock::now() + *command.time_limit;
  bool stopped = false;

  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    for (Fd* fd : {&out, &err}) {
      if (fd->get() >= 0) fds[n++] = {fd->get(), POLLIN, 0};
    }
    if (in.get() >= 0) fds[n++] = {in.get(), POLLOUT, 0};
    int timeout = -1;
    if (deadline && !stopped) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(0, left));
    }
    const int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && deadline && !stopped) {
      // The limit is over: stop the child's group, then keep draining what is left.
      stopped = !has_ended(pid);
      ::kill(-pid, SIGKILL);
      if (stopped) ::kill(pid, SIGKILL);
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out.get() && !drain(out.get(), result.out))
        out.reset();
      else if (fds[i].fd == err.get() && !drain(err.get(), result.err))
        err.reset();
      else if (fds[i].fd == in.get()) {
        const ssize_t w = ::write(in.get(), pending.data(), std::min<std::size_t>(pending.size(), 65536));
        if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
        // A child that stopped reading (EPIPE) simply gets no more input.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) in.reset();
      }
    }
  }
  return stopped;
}

}  // namespace

Result<Completed> run_captured_process(const Command& command) {
  if (auto valid = check_environment(command); !valid) return valid.error();
  ignore_sigpipe_once();
  auto in = make_pipe();
  if (!in) return in.error();
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  auto pid = spawn(command, *in, *out, *err);
  if (!pid) return pid.error();
  // Our copies of the child's ends must go, or end of file never comes.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  Completed result;
  const bool stopped = pump(*pid, command, in->write, out->read, err->read, result);
  in->write.reset();

  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(*pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return errno_error("waitpid", errno);
  if (stopped) {
    result.timed_out = true;
    result.exit_code = 1;
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = -WTERMSIG(status);
  }
  return result;
}

}  // namespace platform
