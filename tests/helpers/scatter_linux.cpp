// The scatter helper's platform half on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "scatter.hpp"

// Starts detached copies of the helper and inspects processes through /proc. start_apart and
// close_output work as a pair: when output is wanted, the starter blocks until no process holds
// the pipe's write end, so a child that is to live on must call close_output first. What the two
// /proc readers return is a snapshot that can be stale once the caller uses it.
extern char** environ;

unsigned long start_apart(const std::string& self, const std::vector<std::string>& args, bool new_session,
                          std::string* output) {
  std::array<int, 2> pipe_fds{-1, -1};
  if (output != nullptr && ::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output != nullptr) {
    // The duplicate on 1 does not inherit close-on-exec, so it survives the exec while both
    // original ends close.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (new_session) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  } else {
    // Group 0 makes the child leader of a new group numbered by its own id, still in the caller's
    // session.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  std::vector<std::string> texts{self};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, self.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close before reading, or the end would never come. After a failed
  // spawn no writer remains, so the loop stops at once.
  if (output != nullptr) {
    ::close(pipe_fds[1]);
    std::array<char, 256> buffer{};
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
      if (n > 0) {
        output->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(pipe_fds[0]);
  }
  return rc == 0 ? static_cast<unsigned long>(pid) : 0;
}

void close_output() {
  std::fflush(stdout);
  ::close(STDOUT_FILENO);
}

bool running(unsigned long pid) {
  // Signal 0 only tests for existence; EPERM means the process exists but belongs to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // Nothing to read: the process was collected since the first look.
  if (!std::getline(stat, text)) return false;
  // The program name may itself contain ')', so the last one counts: in "12 (a) b) Z 1" the state
  // is two characters after it.
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

std::vector<unsigned long> processes_with_home_below(const std::string& home) {
  std::vector<unsigned long> found;
  // With home /tmp/a the closing slash matches HOME=/tmp/a/x but neither HOME=/tmp/ab nor
  // HOME=/tmp/a.
  const std::string needle = "HOME=" + home + "/";
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended meanwhile, or is not ours to read, has nothing left.
    std::ifstream variables("/proc/" + name + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(variables, variable, '\0')) {
      if (variable.rfind(needle, 0) == 0) {
        found.push_back(std::stoul(name));
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}
