// The probe's grandchild on POSIX: posix_spawn inherits the standard descriptors.
#include <spawn.h>
#include <unistd.h>

#include <fstream>

#include "probe.hpp"

// Spawns a sleeping copy of the probe without waiting for it, closes descriptor 1, and picks the
// signal masks out of /proc.
extern char** environ;

bool start_sleeping_grandchild(const std::string& self, const std::string& ms) {
  std::string a0 = self;
  std::string a1 = "sleep";
  std::string a2 = ms;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = 0;
  // Without file actions or attributes the child keeps the caller's standard descriptors, session
  // and process group.
  return ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0;
}

void close_stdout_handle() { ::close(STDOUT_FILENO); }

std::string signal_state() {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string out;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) out += line + " ";
  }
  return out.empty() ? "none" : out;
}
