// What a child leaves behind when its run ends: processes it started however
// they regrouped themselves, daemons that a still running child owns, and the
// orphans that this process adopts (POSIX) and must collect as they end.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <thread>

#include "cleanup/child_registry.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/this_process.hpp"
#include "proc_view.hpp"
#include "test_paths.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

platform::Command scatter(std::vector<std::string> args, std::optional<std::chrono::milliseconds> limit = {}) {
  platform::Command c;
  c.program = platform::path_from_utf8(test_paths::scatter);
  c.args = std::move(args);
  c.time_limit = limit;
  return c;
}

platform::Completed run(const platform::Command& c) {
  auto result = cleanup::run_captured_process(c);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().describe());
  return result.ok() ? std::move(*result) : platform::Completed{};
}

std::vector<unsigned long> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<unsigned long> out;
  unsigned long n = 0;
  while (in >> n) out.push_back(n);
  return out;
}

// Whether the process is still there: running, or (POSIX) ended but not yet
// collected by its parent. A number that names another program by now (ids
// are reused) is not the process looked for.
bool still_there(unsigned long pid) {
  if (!platform::process_alive(static_cast<std::uint32_t>(pid))) return false;
  if (platform::kIsWindows) return true;
  const auto state = proc_state(pid);
  if (!state) return false;
  return *state == 'Z' || proc_command_line_holds(pid, "scatter");
}

// The processes among `pids` still there after up to `wait`.
std::vector<unsigned long> left_of(const std::vector<unsigned long>& pids, std::chrono::milliseconds wait = 5s) {
  const auto until = Clock::now() + wait;
  std::vector<unsigned long> left = pids;
  for (;;) {
    std::erase_if(left, [](unsigned long pid) { return !still_there(pid); });
    if (left.empty() || Clock::now() >= until) return left;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(Leftovers, EveryProcessOfARegroupedTreeEndsWithItsRun) {
  // The tool starts a middle process in a session of its own, which starts a
  // sleeper in a process group of its own; neither holds the tool's outputs.
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::chrono::milliseconds> limit;
    bool timed_out;
  };
  const std::vector<Row> rows = {
      {"the tool ends at once, its middle stays", {"tree", "60000", "0", "60000"}, std::nullopt, false},
      {"the tool ends at once, so does its middle", {"tree", "60000", "0", "0"}, std::nullopt, false},
      // Limits long enough for the tool to start its tree and say so, under
      // load and under Wine too; it sleeps far longer.
      {"the tool outlives its limit, its middle stays", {"tree", "60000", "60000", "60000"}, 5s, true},
      {"the tool outlives its limit, its middle ended", {"tree", "60000", "60000", "0"}, 5s, true},
  };
  for (const Row& row : rows) {
    const auto started = Clock::now();
    const auto done = run(scatter(row.args, row.limit));
    EXPECT_LT(Clock::now() - started, 30s) << row.what;
    EXPECT_EQ(done.timed_out, row.timed_out) << row.what;
    const auto tree = numbers(done.out);
    ASSERT_EQ(tree.size(), 2U) << row.what << ": " << done.out << done.err;
    EXPECT_EQ(left_of(tree), std::vector<unsigned long>{}) << row.what;
  }
}

TEST(Leftovers, ARegroupedTreeOfARunOnAnotherThreadEndsWithItsRun) {
  // The orphans of a run that a thread other than the main one started are
  // found as well: the system hands them to this process, not to that thread.
  platform::Completed done;
  std::thread runner([&] { done = run(scatter({"tree", "60000", "0", "60000"})); });
  runner.join();
  const auto tree = numbers(done.out);
  ASSERT_EQ(tree.size(), 2U) << done.out << done.err;
  EXPECT_EQ(left_of(tree), std::vector<unsigned long>{});
}

TEST(Leftovers, ADaemonOfARunningToolOutlivesTheEndOfOtherRuns) {
  // The daemon's tool checks after three seconds that its daemon, orphaned at
  // once, still runs; meanwhile other runs end, leaving orphans of their own.
  std::optional<platform::Completed> owner;
  std::thread owner_run([&] { owner = run(scatter({"daemon", "60000", "3000"})); });
  std::this_thread::sleep_for(300ms);
  std::vector<unsigned long> others;
  const auto until = Clock::now() + 2s;
  while (Clock::now() < until) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"tree", "60000", "0", "0"}, {"tree", "60000", "0", "60000"}, {"orphans", "3", "60000"}}) {
      const auto left = numbers(run(scatter(args)).out);
      others.insert(others.end(), left.begin(), left.end());
    }
  }
  owner_run.join();
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->exit_code, 0) << "the daemon of a running tool was stopped by the end of another run";
  const auto daemon = numbers(owner->out);
  ASSERT_EQ(daemon.size(), 1U) << owner->out;
  // Once no run is left, nothing of any of them is.
  EXPECT_EQ(left_of(daemon), std::vector<unsigned long>{});
  EXPECT_EQ(left_of(others), std::vector<unsigned long>{});
}

#ifndef _WIN32

// This process's children that ended and wait to be collected.
std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto stat = platform::read_file(entry.path() / "stat");
    if (!stat) continue;
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat->substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent && state == 'Z' && std::to_string(parent) == self) {
      zombies.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
  }
  return zombies;
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A child started the plain way, in this process's own process group, as code
// other than the runner's may start one and wait for it itself.
pid_t start_plain(const std::vector<std::string>& args) {
  std::vector<std::string> texts{test_paths::probe};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, texts[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

TEST(Leftovers, AdoptedOrphansAreCollectedAsTheyEnd) {
  // A run that goes on keeps the others' orphans from being stopped at their
  // runs' ends: they end on their own, as this process's adopted children.
  std::thread keeper([] { run(scatter({"sleep", "6000"})); });
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(numbers(run(scatter({"orphans", "100", "300"})).out).size(), 100U);
  const auto until = Clock::now() + 4s;
  auto zombies = zombie_children();
  while (!zombies.empty() && Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    zombies = zombie_children();
  }
  EXPECT_EQ(zombies.size(), 0U) << "zombie children left while another run goes on";
  keeper.join();
}

TEST(Leftovers, CollectingOrphansTakesNoOneElsesChild) {
  // Orphans end all the time while runs read their own children's exit values
  // and a child started the plain way waits, ended, for its own parent.
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    while (flooding) run(scatter({"orphans", "20", "50"}));
  });
  const pid_t plain = start_plain({"exit", "5"});
  ASSERT_NE(plain, 0);
  for (int i = 0; i < 60; ++i) {
    const int code = i % 7;
    platform::Command c;
    c.program = platform::path_from_utf8(test_paths::probe);
    c.args = {"exit", std::to_string(code)};
    const auto done = cleanup::run_captured_process(c);
    ASSERT_TRUE(done.ok()) << done.error().describe();
    EXPECT_EQ(done->exit_code, code) << "run " << i;
  }
  flooding = false;
  flood.join();
  // An ended child that is not the collector's keeps it from blocking until
  // its parent collects it: the collector must look again later, not spin.
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(cpu_seconds() - cpu_before, 0.3);
  int status = 0;
  ASSERT_EQ(::waitpid(plain, &status, 0), plain) << std::strerror(errno);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

#endif

}  // namespace
