// scatter: a child program that leaves processes behind the way a careless
// or hostile tool does, for the tests of how a run ends.
//   scatter sleep MS                 sleeps MS milliseconds
//   scatter tree MS TOOL_MS MID_MS   starts a middle process in a session of its own, which starts a sleeper of MS
//                                    in a process group of its own and prints "{middle} {sleeper}"; the middle then
//                                    sleeps MID_MS (0: ends at once). Prints the middle's line, sleeps TOOL_MS, exits 0
//   scatter orphans N MS             starts N sleepers of MS, each in a session of its own, prints their ids,
//                                    exits 0
//   scatter daemon MS TOOL_MS        as tree with MID_MS 0, so the sleeper is orphaned at once; prints the sleeper's
//                                    id, sleeps TOOL_MS, then exits 0 if the sleeper still runs and 3 if not
//   scatter left HOME MS             waits up to MS for no process to have a variable HOME=HOME/..., then prints
//                                    the ids of those left, one line (POSIX)
// None of what it starts holds its standard output or error.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/standard_streams.hpp"
#include "platform/this_process.hpp"
#include "scatter.hpp"

namespace {

void sleep_ms(const std::string& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(ms))); }

// Starts the middle of a tree; its line "{middle} {sleeper}", or empty on failure.
std::string start_middle(const std::string& self, const std::string& ms, const std::string& middle_ms) {
  std::string line;
  if (start_apart(self, {"middle", ms, middle_ms}, true, &line) == 0) return "";
  return line;
}

}  // namespace

int main() {
  platform::use_binary_stdio();
  const auto arguments = platform::process_arguments();
  if (!arguments) return 70;
  const std::vector<std::string>& args = *arguments;
  if (args.size() < 3) return 64;
  const std::string& self = args[0];
  const std::string& command = args[1];
  if (command == "sleep") {
    sleep_ms(args[2]);
    return 0;
  }
  if (command == "middle" && args.size() == 4) {
    const unsigned long sleeper = start_apart(self, {"sleep", args[2]}, false, nullptr);
    if (sleeper == 0) return 3;
    std::printf("%lu %lu\n", static_cast<unsigned long>(platform::current_process_id()), sleeper);
    close_output();
    sleep_ms(args[3]);
    return 0;
  }
  if (command == "tree" && args.size() == 5) {
    const std::string line = start_middle(self, args[2], args[4]);
    if (line.empty()) return 3;
    std::printf("%s", line.c_str());
    std::fflush(stdout);
    sleep_ms(args[3]);
    return 0;
  }
  if (command == "orphans" && args.size() == 4) {
    std::string pids;
    for (unsigned long i = std::stoul(args[2]); i > 0; --i) {
      const unsigned long pid = start_apart(self, {"sleep", args[3]}, true, nullptr);
      if (pid == 0) return 3;
      pids += (pids.empty() ? "" : " ") + std::to_string(pid);
    }
    std::printf("%s\n", pids.c_str());
    return 0;
  }
  if (command == "daemon" && args.size() == 4) {
    const std::string line = start_middle(self, args[2], "0");
    unsigned long middle = 0;
    unsigned long sleeper = 0;
    if (std::sscanf(line.c_str(), "%lu %lu", &middle, &sleeper) != 2) return 3;
    std::printf("%lu\n", sleeper);
    std::fflush(stdout);
    sleep_ms(args[3]);
    return running(sleeper) ? 0 : 3;
  }
  if (command == "left" && args.size() == 4) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoul(args[3]));
    auto left = processes_with_home_below(args[2]);
    while (!left.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = processes_with_home_below(args[2]);
    }
    std::string out;
    for (const unsigned long pid : left) out += (out.empty() ? "" : " ") + std::to_string(pid);
    std::printf("%s\n", out.c_str());
    return 0;
  }
  return 64;
}
