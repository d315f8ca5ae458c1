// The probe's platform half on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "probe.hpp"

// Starts copies of the probe that do nothing but sleep, and reads this process's descriptors and
// signal masks from /proc. Both starters go through spawn_sleeper, handing it different attributes
// or file actions, and neither waits for the child. The close functions act beneath stdio, so a
// caller must flush beforehand whatever it wants seen. The share-mode and job functions report
// failure at once.
extern char** environ;

namespace {

// Gives the child's id, or 0 when the spawn fails, a value no child can have.
pid_t spawn_sleeper(const std::string& self, const std::string& ms, posix_spawn_file_actions_t* actions,
                    posix_spawnattr_t* attr) {
  std::string a0 = self;
  std::string a1 = "sleep";
  std::string a2 = ms;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = 0;
  return ::posix_spawn(&pid, self.c_str(), actions, attr, argv, environ) == 0 ? pid : 0;
}

}  // namespace

bool start_sleeping_grandchild(const std::string& self, const std::string& ms, bool new_session) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const pid_t pid = spawn_sleeper(self, ms, nullptr, &attr);
  posix_spawnattr_destroy(&attr);
  return pid != 0;
}

unsigned long start_background_grandchild(const std::string& self, const std::string& ms) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opening onto a number replaces what was there, so the sleeper keeps none of the caller's pipes
  // on 0 to 2 and their readers need not wait for it.
  for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  const pid_t pid = spawn_sleeper(self, ms, &actions, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  return static_cast<unsigned long>(pid);
}

void close_stdout_handle() { ::close(STDOUT_FILENO); }

void close_output_handles() {
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
}

void ignore_stop_request() { ::signal(SIGTERM, SIG_IGN); }

std::string open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return "none";
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::stoi(entry->d_name);
    // The listing includes the descriptor opendir itself uses: with 0, 1 and 2 open it may show 0
    // 1 2 3, and 3 is dropped.
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  // Directory order is not guaranteed; sorting as numbers puts 10 after 2.
  std::sort(fds.begin(), fds.end());
  std::string out;
  for (const int fd : fds) {
    if (!out.empty()) out += ' ';
    out += std::to_string(fd);
  }
  return out;
}

std::string signal_state() {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string out;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) out += line + " ";
  }
  return out.empty() ? "none" : out;
}

// POSIX has no share modes: an open file never keeps another program from
// deleting, replacing or starting it.
bool hold_file(const std::string& /*file*/, HoldMode /*mode*/, unsigned long /*ms*/, const std::string& /*ready*/) {
  return false;
}

long scan_and_hold(const std::string& /*dir*/, const std::string& /*name*/, HoldMode /*mode*/, unsigned long /*ms*/,
                   const std::string& /*stop*/) {
  return -1;
}

long run_in_job(const std::vector<std::string>& /*command*/) { return -1; }
