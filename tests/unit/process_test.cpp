#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cleanup/child_registry.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/this_process.hpp"
#include "proc_view.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"
#include "text_checks.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

platform::Command probe(std::vector<std::string> args) {
  platform::Command c;
  c.program = platform::path_from_utf8(test_paths::probe);
  c.args = std::move(args);
  return c;
}

platform::Completed run(const platform::Command& c) {
  auto result = cleanup::run_captured_process(c);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().describe());
  return result.ok() ? std::move(*result) : platform::Completed{};
}

std::string hex(const std::string& s) {
  std::ostringstream out;
  for (const unsigned char c : s) out << std::hex << (c < 16 ? "0" : "") << static_cast<int>(c);
  return out.str();
}

TEST(RunCaptured, DrainsMoreThanAPipeHoldsOnBothStreams) {
  const auto done = run(probe({"write", "1048576"}));
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(done.out.size(), 1048576U);
  EXPECT_EQ(done.err.size(), 1048576U);
}

TEST(RunCaptured, StandardInputEndsAtOnceOrCarriesTheData) {
  EXPECT_EQ(run(probe({"stdin"})).out, "read 0\n");
  auto with_data = probe({"stdin"});
  with_data.stdin_data = std::string(300000, 'z');
  EXPECT_EQ(run(with_data).out, "read 300000\n");
}

TEST(RunCaptured, ExitValues) {
  for (const auto& [arg, code] :
       std::vector<std::pair<std::string, int>>{{"0", 0}, {"1", 1}, {"42", 42}, {"255", 255}}) {
    EXPECT_EQ(run(probe({"exit", arg})).exit_code, code) << arg;
  }
}

TEST(RunCaptured, ExitValuesWiderThanEightBitsAndAbnormalEnds) {
  // Windows keeps all 32 bits; POSIX keeps 8, and a signal reads negated.
  const bool windows = platform::kIsWindows;
  EXPECT_EQ(run(probe({"exit", "4294967295"})).exit_code, windows ? -1 : 255);
  EXPECT_EQ(run(probe({"exit", "256"})).exit_code, windows ? 256 : 0);
  EXPECT_EQ(run(probe({"abort"})).exit_code, windows ? 3 : -6);
  EXPECT_EQ(run(probe({"exit", "3221225477"})).exit_code, windows ? -1073741819 : 5);
}

TEST(RunCaptured, MissingProgramIsAStartError) {
  platform::Command c;
  c.program = platform::path_from_utf8(std::string(test_paths::probe) + "-missing");
  const auto result = cleanup::run_captured_process(c);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().kind, platform::ErrorKind::thread_start);
  EXPECT_FALSE(result.error().describe().empty());
}

TEST(RunCaptured, TimeLimitStopsTheChildWithOne) {
  auto slow = probe({"sleep", "30000"});
  slow.time_limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const auto done = run(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(done.timed_out);
  EXPECT_EQ(done.exit_code, 1);

  auto quick = probe({"exit", "7"});
  quick.time_limit = 20s;
  const auto quick_done = run(quick);
  EXPECT_FALSE(quick_done.timed_out);
  EXPECT_EQ(quick_done.exit_code, 7);
}

TEST(RunCaptured, WaitsForEveryHolderOfThePipes) {
  const auto started = std::chrono::steady_clock::now();
  const auto done = run(probe({"grandchild", "700"}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(done.out, "hi\nslept\n");
}

TEST(RunCaptured, TimeLimitStopsWhatTheChildStarted) {
  // The child exits at once; its grandchild holds the output pipes for 30 s.
  auto c = probe({"grandchild", "30000"});
  c.time_limit = 1s;
  const auto started = std::chrono::steady_clock::now();
  const auto done = run(c);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_EQ(done.out.rfind("hi\n", 0), 0U) << done.out;
}

// Whether the probe numbered `pid`, started with `argument`, still runs. A
// zombie waiting for its reaper has ended, and so has a probe whose number
// names another program by now (ids are reused, and soon where few exist).
bool still_running(unsigned long pid, const std::string& argument) {
  if (!platform::process_alive(static_cast<std::uint32_t>(pid))) return false;
  if (platform::kIsWindows) return true;
  // Nothing to read: the process was collected since the first look.
  const auto state = proc_state(pid);
  if (!state || *state == 'Z') return false;
  return proc_command_line_holds(pid, argument);
}

// The process's processor time so far, where the platform keeps it apart from wall time.
std::optional<double> cpu_seconds() {
  if (platform::kIsWindows) return std::nullopt;
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

TEST(RunCaptured, MisbehavingChildren) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::chrono::milliseconds> limit;
    std::int32_t exit_code;
    bool timed_out;
    std::string out;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds at_most;
  };
  const std::vector<Row> rows = {
      {"closes both outputs and keeps running past its limit",
       {"close-outputs", "60000", "0"},
       1s,
       1,
       true,
       "before\n",
       900ms,
       10s},
      {"closes both outputs and exits late without a limit",
       {"close-outputs", "1500", "7"},
       std::nullopt,
       7,
       false,
       "before\n",
       1400ms,
       30s},
      {"leaves a holder of its outputs in a session of its own", {"holder", "20000"}, 1s, 0, false, "hi\n", 900ms, 10s},
      {"ignores the polite stop request", {"ignore-term", "60000"}, 500ms, 1, true, "", 400ms, 10s},
  };
  for (const Row& row : rows) {
    auto c = probe(row.args);
    c.time_limit = row.limit;
    const auto cpu_before = cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    const auto done = run(c);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(done.exit_code, row.exit_code) << row.what;
    EXPECT_EQ(done.timed_out, row.timed_out) << row.what;
    EXPECT_EQ(done.out, row.out) << row.what;
    EXPECT_GE(took, row.at_least) << row.what;
    EXPECT_LT(took, row.at_most) << row.what;
    // Waiting must block, not spin: far less processor time than wall time.
    if (const auto cpu_after = cpu_seconds()) {
      EXPECT_LT(*cpu_after - *cpu_before, 0.3) << row.what;
    }
  }
}

TEST(RunCaptured, NothingTheChildStartedOutlivesTheRun) {
  const auto done = run(probe({"background", "30000"}));
  ASSERT_EQ(done.exit_code, 0);
  const unsigned long pid = std::stoul(done.out);
  // The stop is sent before the run returns; the end may take a moment to show.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (still_running(pid, "30000") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(still_running(pid, "30000")) << pid;
}

TEST(RunCaptured, ChildHoldsOnlyItsThreeStreams) {
  // A descriptor that this process opened without close-on-exec, as a
  // library or a parent might leave one.
  const fs::path file = fs::temp_directory_path() / ("quib-fd-test-" + std::to_string(platform::current_process_id()));
  std::FILE* leaked = std::fopen(file.string().c_str(), "w");
  ASSERT_NE(leaked, nullptr);
  const auto fds = run(probe({"fds"})).out;
  std::fclose(leaked);
  fs::remove(file);
  if (fds == "none\n") GTEST_SKIP() << "the platform does not list descriptors";
  EXPECT_EQ(fds, "0 1 2\n");
}

TEST(RunCaptured, InheritedVariablesCanBeRemoved) {
  auto c = probe({"env", "QUIB_PROBE_REMOVED"});
  c.env_remove = {"QUIB_PROBE_REMOVED"};
  const ScopedEnv inherited("QUIB_PROBE_REMOVED", "inherited");
  EXPECT_EQ(run(c).out, "<unset>\n");
  // An addition of the same name still applies.
  c.env = {{"QUIB_PROBE_REMOVED", "added"}};
  EXPECT_EQ(run(c).out, "added\n");
}

TEST(RunCaptured, HundredsOfMebibytesOnBothStreams) {
  const std::size_t size = 128U << 20;
  const auto done = run(probe({"write", std::to_string(size)}));
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(done.out.size(), size);
  EXPECT_EQ(done.err.size(), size);
}

TEST(RunCaptured, OutputClosedEarly) {
  const auto done = run(probe({"close-stdout"}));
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "still here\n");
}

TEST(RunCaptured, ConcurrentRunsDoNotHoldEachOthersPipes) {
  // Slow children start beside quick ones; if a quick child's pipe ends
  // leaked into a slow sibling, the quick run would wait until the slow one is
  // stopped at its 15 s limit. The margin leaves room for a slow emulator.
  std::vector<std::thread> slow;
  for (int i = 0; i < 3; ++i) {
    slow.emplace_back([] {
      auto c = probe({"sleep", "60000"});
      c.time_limit = 15s;
      run(c);
    });
  }
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 10; ++i) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(probe({"exit", "0"})).exit_code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "run " << i;
  }
  for (auto& t : slow) t.join();
}

TEST(RunCaptured, ChildStartsWithDefaultSignalDispositions) {
  // The runner ignores SIGPIPE; its children must not inherit that.
  const auto state = run(probe({"signals"})).out;
  if (state == "none\n") GTEST_SKIP() << "no signal masks on this platform";
  const auto mask = [&](const std::string& field) {
    const auto at = state.find(field + ":\t");
    return at == std::string::npos ? ~0ULL : std::stoull(state.substr(at + field.size() + 2, 16), nullptr, 16);
  };
  // Bit n-1 stands for signal n: SIGPIPE (13) and SIGTERM (15) must not be
  // ignored; nothing may be blocked. (The C library keeps its own two
  // real-time signals, 32 and 33, to itself.)
  EXPECT_EQ(mask("SigIgn") & ((1ULL << 12) | (1ULL << 14)), 0U) << state;
  EXPECT_EQ(mask("SigBlk"), 0U) << state;
}

TEST(RunCaptured, BadEnvironmentEntriesAreRefused) {
  for (const auto& entry : std::vector<std::pair<std::string, std::string>>{
           {"", "x"}, {"A=B", "x"}, {std::string("A\0B", 3), "x"}, {"OK", std::string("a\0b", 3)}}) {
    auto c = probe({"exit", "0"});
    c.env = {entry};
    const auto refused = cleanup::run_captured_process(c);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().call, "environment");
  }
}

TEST(RunCaptured, WindowsSpecifics) {
  if (platform::kPathSeparator != '\\') GTEST_SKIP() << "Windows only";
  // Names compare without case: "Path" replaces the inherited "PATH".
  auto c = probe({"env", "PATH"});
  c.env = {{"Path", "only-this"}};
  EXPECT_EQ(run(c).out, "only-this\n");
  // Batch files are refused: cmd.exe would read their arguments again.
  platform::Command batch;
  batch.program = "C:\\x\\run.cmd. ";
  const auto refused = cleanup::run_captured_process(batch);
  ASSERT_FALSE(refused.ok());
  EXPECT_CONTAINS(refused.error().describe(), "batch files are not started");
}

TEST(RunCaptured, ArgumentsArriveIntact) {
  const std::vector<std::string> args = {
      "", "a b", "a\"b", "a\\", "a\\\\\"b", "tab\tx", "caf\xc3\xa9", "end\\\\", std::string(30000, 'L')};
  auto c = probe({"args"});
  c.args.insert(c.args.end(), args.begin(), args.end());
  const auto done = run(c);
  std::string expected;
  for (const auto& a : args) expected += hex(a) + "\n";
  EXPECT_EQ(done.out, expected);
}

TEST(RunCaptured, TheChildSeesTheNameItIsGiven) {
  auto named = probe({"name"});
  named.arg0 = "probe by name";
  EXPECT_EQ(run(named).out, "probe by name\n");
  // Without one, the name is the program's path, which still starts it.
  const auto plain = probe({"name"});
  EXPECT_EQ(run(plain).out, test_paths::probe + std::string("\n"));
}

// Whether the probe's "cwd" output names `dir`.
bool names_directory(const std::string& out, const fs::path& dir) {
  if (out.empty() || out.back() != '\n') return false;
  std::error_code ec;
  return fs::equivalent(platform::path_from_utf8(out.substr(0, out.size() - 1)), dir, ec);
}

TEST(RunCaptured, TheChildStartsInTheDirectoryItIsGiven) {
  const TempDir dir;
  auto c = probe({"cwd"});
  c.working_directory = dir.path();
  const std::string out = run(c).out;
  EXPECT_TRUE(names_directory(out, dir.path())) << out;
  // Without one, the child starts where this process is.
  const std::string here = run(probe({"cwd"})).out;
  EXPECT_TRUE(names_directory(here, fs::current_path())) << here;
  EXPECT_FALSE(names_directory(here, dir.path())) << here;
  // A directory that is not there: no start.
  c.working_directory = dir.path() / "missing";
  EXPECT_FALSE(cleanup::run_captured_process(c).ok());
}

TEST(RunCaptured, EnvironmentOverridesReplaceInherited) {
  auto c = probe({"env", "QUIB_PROBE_VAR"});
  c.env = {{"QUIB_PROBE_VAR", "first"}, {"QUIB_PROBE_VAR", "second value"}};
  EXPECT_EQ(run(c).out, "second value\n");
  auto unset = probe({"env", "QUIB_PROBE_SURELY_UNSET"});
  EXPECT_EQ(run(unset).out, "<unset>\n");
}

}  // namespace
