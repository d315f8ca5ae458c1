// Interruptions on POSIX: the signals are blocked in every thread and taken
// by one thread that waits for them with sigwait.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/interrupt.hpp"

namespace platform {

namespace {

struct Named {
  int signal;
  const char* name;
};
// SIGQUIT (Ctrl-\ on a terminal) is an interruption like Ctrl-C.
constexpr std::array<Named, 4> kInterruptions{
    {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}}};

bool inherited_as_ignored(int sig) {
  struct sigaction current {};
  return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void end_as_interrupted(const Interruption& interruption) noexcept {
  // The default action, unblocked in this thread: the process ends as the
  // signal ends it, and its parent sees that.
  const int sig = interruption.code;
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);  // not reached unless the signal was held up
}

void handle_interruptions(std::function<void(const Interruption&)> handler) {
  sigset_t set;
  sigemptyset(&set);
  for (const Named& n : kInterruptions) {
    if (!inherited_as_ignored(n.signal)) sigaddset(&set, n.signal);
  }
  // Blocked here, before any other thread exists, so every later thread
  // inherits the mask and only the waiting thread takes these signals.
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, handler = std::move(handler)] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    // A second interruption ends the process at once: default actions,
    // unblocked in this thread, which is the only one that takes them.
    for (const Named& n : kInterruptions) {
      if (sigismember(&set, n.signal) == 1) ::signal(n.signal, SIG_DFL);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    const char* name = "signal";
    for (const Named& n : kInterruptions) {
      if (n.signal == sig) name = n.name;
    }
    const Interruption interruption{name, sig};
    handler(interruption);
    end_as_interrupted(interruption);  // a handler that returned: the interruption still ends the process
  }).detach();
}

void report_broken_pipes_as_errors() noexcept { ::signal(SIGPIPE, SIG_IGN); }

void hold_closed_standard_streams() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself: the ones below it are open.
    const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (held != -1 && held != fd) ::close(held);
  }
}

void settle_inherited_signals() noexcept {
  ::signal(SIGCHLD, SIG_DFL);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
