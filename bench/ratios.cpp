// What each layer costs against the best the platform allows, measured side by
// side in one run, alternating, with the median of several rounds:
//   spawn    run_captured of a trivial child vs bare posix_spawn + drain + waitpid
//   capture  256 MiB on each stream through run_captured vs a plain poll loop
//   worlds   generated worlds per second of one contract rule vs bare spawns of
//            the stand-in per second
//   runner   1,000 empty cases on our runner vs GoogleTest, and at one thread vs
//            loops in the same program that add, one by one, what the report
//            rules require to a bare thread; each side with its min, median, max
// Usage: ratios BIN_DIR [runner|worlds]   (the directory with probe,
//        bench_suite, gtest_empty, handoff_integration and quib; `runner`,
//        `worlds`: those figures alone)
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cleanup/child_registry.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs a and b alternately `rounds` times; the median time of each side.
std::pair<double, double> alternate(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
  std::vector<double> ta;
  std::vector<double> tb;
  for (int i = 0; i < rounds; ++i) {
    ta.push_back(seconds_of(a));
    tb.push_back(seconds_of(b));
  }
  return {median(ta), median(tb)};
}

// What a child left besides its output: its standard error, and the
// processor time it used (user and system, all its threads), in seconds.
struct ChildEnd {
  std::string err;
  double processor_seconds = 0;
};

// The baseline: posix_spawn with both outputs piped, a poll loop, wait4.
// `end`, when given, receives the child's standard error and processor time.
std::size_t bare_run(const std::vector<std::string>& argv_texts, char** env = environ, ChildEnd* end = nullptr) {
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  if (pipe2(out.data(), O_CLOEXEC) != 0 || pipe2(err.data(), O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  std::vector<std::string> texts = argv_texts;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  std::string o;
  std::string e;
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  std::array<char, 65536> buffer{};
  int open_fds = 2;
  while (open_fds > 0) {
    poll(fds.data(), 2, -1);
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        (i == 0 ? o : e).append(buffer.data(), static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (end != nullptr) {
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    *end = ChildEnd{e, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
  }
  return o.size() + e.size();
}

std::size_t captured_run(const std::vector<std::string>& argv_texts) {
  platform::Command c;
  c.program = argv_texts[0];
  c.args.assign(argv_texts.begin() + 1, argv_texts.end());
  auto done = cleanup::run_captured_process(c);
  if (!done) std::abort();
  return done->out.size() + done->err.size();
}

ChildEnd run_program(const std::string& program, const std::vector<std::string>& args, char** env = environ) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildEnd end;
  bare_run(argv, env, &end);
  return end;
}

// This process's environment with one more setting.
class EnvironmentWith {
 public:
  explicit EnvironmentWith(std::string setting) : EnvironmentWith(std::vector<std::string>{std::move(setting)}) {}
  explicit EnvironmentWith(std::vector<std::string> settings) : settings_(std::move(settings)) {
    for (char** e = environ; *e != nullptr; ++e) pointers_.push_back(*e);
    for (std::string& setting : settings_) pointers_.push_back(setting.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> settings_;
  std::vector<char*> pointers_;
};

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void row(const std::string& figure, double ours, double baseline, const std::string& unit, double ratio,
         const std::string& goal, bool met) {
  fmt::print("{:<34} {:>12.3f} {:>12.3f} {:<6} {:>7.3f}  {:<10} {}\n", figure, ours, baseline, unit, ratio, goal,
             met ? "met" : "NOT MET");
}

// Below this share of case threads started on another processor than the
// main thread's, a run counts as one where the kernel kept them beside it.
constexpr double kBesideShare = 0.05;

// The runs of one side in one setting (on one processor, or on all).
struct Runs {
  std::vector<double> wall;             // seconds, 1,000 cases
  std::vector<double> processor;        // processor seconds, 1,000 cases
  std::vector<double> elsewhere;        // share of case threads started on another processor
  std::vector<double> empty_wall;       // seconds, no case
  std::vector<double> empty_processor;  // processor seconds, no case

  // Microseconds per case: the run less the median run without a case.
  [[nodiscard]] std::vector<double> wall_per_case() const {
    const double start_and_end = median(empty_wall);
    std::vector<double> us;
    for (const double w : wall) us.push_back((w - start_and_end) * 1e3);
    std::sort(us.begin(), us.end());
    return us;
  }
  [[nodiscard]] double wall_median() const { return median(wall_per_case()); }
  [[nodiscard]] double processor_median() const { return (median(processor) - median(empty_processor)) * 1e3; }
  [[nodiscard]] std::size_t beside() const {
    return static_cast<std::size_t>(
        std::count_if(elsewhere.begin(), elsewhere.end(), [](double share) { return share < kBesideShare; }));
  }
};

// The runner at one thread and the loops that each add one piece of what a
// run must do (see bench_suite).
struct RunnerSide {
  const char* label;
  const char* mode;
  Runs one;  // pinned to processor 0
  Runs all;  // free to use every processor
};

// "placement: {other} of {cases}" from bench_suite: the share; 0 without it.
double share_elsewhere(const std::string& err) {
  unsigned long other = 0;
  unsigned long all = 0;
  const auto at = err.find("placement: ");
  if (at == std::string::npos || std::sscanf(err.c_str() + at, "placement: %lu of %lu", &other, &all) != 2 ||
      all == 0) {
    return 0;
  }
  return static_cast<double>(other) / static_cast<double>(all);
}

// Rounds of the runner figures: the machine's own noise moves single rounds
// by a third, so the median needs many. A round runs every side twice (1,000
// cases and none): some 0.12 s on one processor, 0.25 s on two.
constexpr int kRunnerRounds = 101;

// Every side runs 1,000 cases and no case, first on processor 0 alone, then
// free, in rotation, each round starting with another side. The last loop,
// with everything a run at one thread must do, is the "required loop". On one
// processor the figures are work. Free, the kernel starts each case thread beside the main
// thread or on the other processor, differently from run to run; on a virtual
// machine a start on an idle processor and the wake-up back cost more than
// the case, so the wall time moves with where the threads landed: the table
// shows in how many runs they stayed beside it, and the processor time, which
// counts work and not waiting.
void runner_table(const std::string& suite) {
  std::array<RunnerSide, 5> sides = {{
      {"bare loop", "--bare-loop", {}, {}},
      {"+ thread name", "--named-loop", {}, {}},
      {"+ two flushed writes", "--required-loop", {}, {}},
      {"+ interruption thread", "--watched-loop", {}, {}},
      {"runner", "--test-threads=1", {}, {}},
  }};
  EnvironmentWith no_case("BENCH_CASES=0");
  // While a side runs on processor 0, this process, which reads its output,
  // stays on processor 1, so that it never takes the side's processor.
  cpu_set_t every{};
  sched_getaffinity(0, sizeof every, &every);
  cpu_set_t reader{};
  CPU_SET(1, &reader);
  const bool reader_apart = CPU_COUNT(&every) >= 2 && CPU_ISSET(0, &every) && CPU_ISSET(1, &every);
  const auto run = [&](const RunnerSide& side, bool pinned, char** env, Runs& runs, bool empty) {
    if (reader_apart) sched_setaffinity(0, sizeof(cpu_set_t), pinned ? &reader : &every);
    std::vector<std::string> args = {side.mode};
    if (pinned) args.insert(args.begin(), {"-c", "0", suite});
    ChildEnd end;
    const double wall = seconds_of([&] { end = run_program(pinned ? "/usr/bin/taskset" : suite, args, env); });
    (empty ? runs.empty_wall : runs.wall).push_back(wall);
    (empty ? runs.empty_processor : runs.processor).push_back(end.processor_seconds);
    if (!empty) runs.elsewhere.push_back(share_elsewhere(end.err));
  };
  for (const bool pinned : {true, false}) {
    for (int round = 0; round < kRunnerRounds; ++round) {
      for (std::size_t k = 0; k < sides.size(); ++k) {
        RunnerSide& side = sides[(static_cast<std::size_t>(round) + k) % sides.size()];
        Runs& runs = pinned ? side.one : side.all;
        run(side, pinned, environ, runs, false);
        run(side, pinned, no_case.get(), runs, true);
      }
    }
  }
  if (reader_apart) sched_setaffinity(0, sizeof every, &every);
  fmt::print("\nrunner per case at one thread, us, over {} rounds (start and end left out)\n", kRunnerRounds);
  fmt::print("{:<24} {:>24} {:>24} {:>8} {:>10}\n", "", "one processor", "two processors", "beside", "processor");
  fmt::print("{:<24} {:>8}{:>8}{:>8} {:>8}{:>8}{:>8} {:>8} {:>10}\n", "side", "min", "median", "max", "min", "median",
             "max", "runs", "time");
  for (const RunnerSide& side : sides) {
    const auto one = side.one.wall_per_case();
    const auto all = side.all.wall_per_case();
    fmt::print("{:<24} {:>8.1f}{:>8.1f}{:>8.1f} {:>8.1f}{:>8.1f}{:>8.1f} {:>8} {:>10.1f}\n", side.label, one.front(),
               median(one), one.back(), all.front(), median(all), all.back(), side.all.beside(),
               side.all.processor_median());
  }
  const RunnerSide& bare = sides.front();
  const RunnerSide& required = sides[3];
  const RunnerSide& runner = sides.back();
  // Ratios of runs of the same round, next to each other in time, so that the
  // machine's drift from round to round cancels: their median and quartiles.
  const auto ratio_row = [](const std::string& figure, const Runs& ours, const Runs& base, bool judged) {
    std::vector<double> ratios;
    const double ours_empty = median(ours.empty_wall);
    const double base_empty = median(base.empty_wall);
    for (std::size_t i = 0; i < ours.wall.size(); ++i) {
      ratios.push_back((ours.wall[i] - ours_empty) / (base.wall[i] - base_empty));
    }
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 2];
    row(figure, ours.wall_median(), base.wall_median(), "us", ratio, judged ? "<= 1.10" : "(report)",
        !judged || ratio <= 1.10);
    fmt::print("    {:<30} ratio quartiles {:.3f} {:.3f}\n", "", ratios[ratios.size() / 4],
               ratios[ratios.size() * 3 / 4]);
  };
  ratio_row("runner vs bare loop, one processor", runner.one, bare.one, true);
  ratio_row("  vs required loop, one processor", runner.one, required.one, true);
  ratio_row("  vs bare loop, two processors", runner.all, bare.all, false);
  ratio_row("  vs required loop, two processors", runner.all, required.all, false);
  const double processor_ratio = runner.all.processor_median() / required.all.processor_median();
  row("    the same in processor time", runner.all.processor_median(), required.all.processor_median(), "us",
      processor_ratio, "(report)", true);
  fmt::print("  start and end without a case, ms: runner {:.2f}, bare loop {:.2f}\n",
             median(runner.one.empty_wall) * 1e3, median(bare.one.empty_wall) * 1e3);
}

// The tool runs that a walk of `worlds` worlds of `rule` makes: a world that
// starts several runs at once counts each, read from the walk's listing.
double runs_per_world(const std::string& suite, const std::string& rule, int worlds) {
  platform::Command c;
  c.program = suite;
  c.args = {"--exact", rule};
  c.env = {{"CONTRACT_LIST_VARIANTS", "1"}, {"CONTRACT_WORLDS", std::to_string(worlds)}};
  auto done = cleanup::run_captured_process(c);
  if (!done) std::abort();
  const std::string& out = done->out;
  // The rule's own section: from its heading to the next rule's.
  const std::size_t start = out.find(rule + ": ");
  const std::size_t end = out.find("\ncontract_", start == std::string::npos ? 0 : start + 1);
  const std::string_view section = std::string_view(out).substr(start, end == std::string::npos ? end : end - start);
  std::size_t listed = 0;
  std::size_t runs = 0;
  std::size_t from = 0;
  for (std::size_t nl = 0; from < section.size(); from = nl + 1) {
    nl = section.find('\n', from);
    if (nl == std::string_view::npos) nl = section.size();
    const std::string_view line = section.substr(from, nl - from);
    if (line.find("] generated world ") == std::string_view::npos) continue;
    ++listed;
    const std::size_t at = line.find("runs: ");
    const bool at_once = at != std::string_view::npos && line.substr(at + 7, 9) == " at once]";
    runs += at_once ? static_cast<std::size_t>(line[at + 6] - '0') : 1;
  }
  if (listed != static_cast<std::size_t>(worlds)) std::abort();
  return static_cast<double>(runs) / static_cast<double>(listed);
}

// Generated worlds of one contract rule against a bare spawn and wait of the
// bundled stand-in. A world of the duplicate rule runs the tool once or, in
// worlds of runs at once, two or three times; what a world costs beyond its
// runs is its sandboxes and the stop of the tool's trees. The walk's rate,
// at one world at a time, is measured as the time of a walk of 200 worlds
// less that of a walk of none (the suite's start, its listed variants left
// out). The figure that is judged counts each world as one run: a world's
// time less the spawns of its further runs.
void worlds_figure(const std::string& bin) {
  constexpr int kWorlds = 200;
  const std::string suite = bin + "/handoff_integration";
  const std::string rule = "contract_duplicate_when_registration_is_live";
  const std::vector<std::string> walk = {"--test-threads", "1", "--exact", rule};
  EnvironmentWith worlds(
      std::vector<std::string>{"CONTRACT_VARIANTS=generated world", fmt::format("CONTRACT_WORLDS={}", kWorlds)});
  EnvironmentWith none(std::vector<std::string>{"CONTRACT_VARIANTS=generated world", "CONTRACT_WORLDS=0"});
  const std::vector<std::string> spawn = {bin + "/quib", "--help"};
  const double runs = runs_per_world(suite, rule, kWorlds);
  std::vector<double> world_times;
  std::vector<double> spawn_times;
  for (int round = 0; round < 5; ++round) {
    const double with = seconds_of([&] { run_program(suite, walk, worlds.get()); });
    const double without = seconds_of([&] { run_program(suite, walk, none.get()); });
    world_times.push_back((with - without) / kWorlds);
    spawn_times.push_back(seconds_of([&] {
                            for (int i = 0; i < kWorlds; ++i) bare_run(spawn);
                          }) /
                          kWorlds);
  }
  const double world_time = median(world_times);
  const double spawn_time = median(spawn_times);
  const double world_rate = 1.0 / world_time;
  const double spawn_rate = 1.0 / spawn_time;
  const double one_run_rate = 1.0 / (world_time - (runs - 1.0) * spawn_time);
  row("generated worlds vs bare spawn", world_rate, spawn_rate, "1/s", world_rate / spawn_rate, "(report)", true);
  fmt::print("  tool runs per world: {:.2f}\n", runs);
  row("    a world as one run vs bare spawn", one_run_rate, spawn_rate, "1/s", one_run_rate / spawn_rate, ">= 0.50",
      one_run_rate / spawn_rate >= 0.50);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--capture-once") {
    // Peak memory of one capture of 256 MiB per stream, in a fresh process.
    const long before = peak_rss_kib();
    const std::size_t bytes = captured_run({argv[2], "write", std::to_string(256U << 20)});
    fmt::print("{} {} {}\n", bytes, before, peak_rss_kib());
    return 0;
  }
  const bool runner_only = argc == 3 && std::string(argv[2]) == "runner";
  const bool worlds_only = argc == 3 && std::string(argv[2]) == "worlds";
  if (argc != 2 && !runner_only && !worlds_only) {
    std::fprintf(stderr, "usage: ratios BIN_DIR [runner|worlds]\n");
    return 64;
  }
  const std::string bin = argv[1];
  const std::string suite = bin + "/bench_suite";
  const std::string probe = bin + "/probe";
  fmt::print("{:<34} {:>12} {:>12} {:<6} {:>7}  {:<10} {}\n", "figure", "ours", "baseline", "unit", "ratio", "goal",
             "");

  if (runner_only) {
    runner_table(suite);
    return 0;
  }
  if (worlds_only) {
    worlds_figure(bin);
    return 0;
  }

  // 1. Spawn and capture of a trivial child, batches of 20.
  const auto trivial = std::vector<std::string>{probe, "exit", "0"};
  const auto [spawn_ours, spawn_base] = alternate(
      15,
      [&] {
        for (int i = 0; i < 20; ++i) captured_run(trivial);
      },
      [&] {
        for (int i = 0; i < 20; ++i) bare_run(trivial);
      });
  row("spawn+capture per child", spawn_ours / 20 * 1e3, spawn_base / 20 * 1e3, "ms", spawn_ours / spawn_base, "<= 1.10",
      spawn_ours / spawn_base <= 1.10);

  // 2. Capture throughput, 256 MiB on each stream at once.
  const auto big = std::vector<std::string>{probe, "write", std::to_string(256U << 20)};
  const double mib = 512.0;
  const auto [tp_ours, tp_base] = alternate(
      7, [&] { captured_run(big); }, [&] { bare_run(big); });
  const double ours_rate = mib / tp_ours;
  const double base_rate = mib / tp_base;
  row("capture throughput", ours_rate, base_rate, "MiB/s", ours_rate / base_rate, ">= 0.90",
      ours_rate / base_rate >= 0.90);
  {
    std::array<char, 256> line{};
    FILE* child = popen(fmt::format("'{}' --capture-once '{}'", argv[0], probe).c_str(), "r");
    if (child != nullptr && std::fgets(line.data(), line.size(), child) != nullptr) {
      unsigned long long bytes = 0;
      long before = 0;
      long after = 0;
      std::sscanf(line.data(), "%llu %ld %ld", &bytes, &before, &after);
      const double peak_mib = static_cast<double>(after) / 1024.0;
      row("peak memory per captured MiB", peak_mib / (static_cast<double>(bytes) / (1 << 20)), 1.0, "x",
          peak_mib / (static_cast<double>(bytes) / (1 << 20)), "(report)", true);
    }
    if (child != nullptr) pclose(child);
  }

  worlds_figure(bin);

  // 3. Runner overhead: 1,000 empty cases against GoogleTest, and at one
  // thread against the same program creating and joining 1,000 bare threads.
  const auto [suite_t, gtest_t] = alternate(
      5, [&] { run_program(suite, {}); }, [&] { run_program(bin + "/gtest_empty", {}); });
  row("runner per case vs GoogleTest", suite_t * 1e3, gtest_t * 1e3, "us", suite_t / gtest_t, "(report)", true);
  runner_table(suite);
  return 0;
}
