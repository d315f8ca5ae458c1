// What each layer costs against the best the platform allows, measured side by
// side in one run, alternating, with the median of several rounds:
//   spawn    run_captured of a trivial child vs bare posix_spawn + drain + waitpid
//   capture  256 MiB on each stream through run_captured vs a plain poll loop
//   runner   1,000 empty cases on our runner vs GoogleTest, and vs a bare thread loop in
//            the same program; each side with its min, median and max
// Usage: ratios BIN_DIR   (the directory with probe, bench_suite, gtest_empty)
#include <fcntl.h>
#include <poll.h>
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
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The times of one side of a comparison, sorted.
struct Spread {
  std::vector<double> times;
  [[nodiscard]] double min() const { return times.front(); }
  [[nodiscard]] double median() const { return times[times.size() / 2]; }
  [[nodiscard]] double max() const { return times.back(); }
  // "min/median/max" in microseconds per case of a 1,000-case run.
  [[nodiscard]] std::string text() const {
    return fmt::format("{:.1f}/{:.1f}/{:.1f}", min() * 1e3, median() * 1e3, max() * 1e3);
  }
};

// Rounds of the runner figures: the machine's own noise moves single rounds
// by a third, so the median needs many.
constexpr int kRunnerRounds = 41;

// Runs a and b alternately `rounds` times; the times of each side.
std::pair<Spread, Spread> alternate(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
  Spread ta;
  Spread tb;
  for (int i = 0; i < rounds; ++i) {
    ta.times.push_back(seconds_of(a));
    tb.times.push_back(seconds_of(b));
  }
  std::sort(ta.times.begin(), ta.times.end());
  std::sort(tb.times.begin(), tb.times.end());
  return {ta, tb};
}

// The baseline: posix_spawn with both outputs piped, a poll loop, waitpid.
std::size_t bare_run(const std::vector<std::string>& argv_texts) {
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
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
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
  waitpid(pid, &status, 0);
  return o.size() + e.size();
}

std::size_t captured_run(const std::vector<std::string>& argv_texts) {
  platform::Command c;
  c.program = argv_texts[0];
  c.args.assign(argv_texts.begin() + 1, argv_texts.end());
  auto done = platform::run_captured_process(c);
  if (!done) std::abort();
  return done->out.size() + done->err.size();
}

void run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  bare_run(argv);
}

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

// Three sides, alternating, each round starting with another side: the
// runner at one thread, the bare loop, and the loop that does what the report
// rules require. `pinned`: every side runs on processor 0 alone.
void runner_sides(const std::string& suite, bool pinned) {
  Spread one_t;
  Spread loop_t;
  Spread required_t;
  const std::array<std::pair<Spread*, std::vector<std::string>>, 3> sides = {{
      {&one_t, {"--test-threads", "1"}},
      {&loop_t, {"--bare-loop"}},
      {&required_t, {"--required-loop"}},
  }};
  for (int round = 0; round < kRunnerRounds; ++round) {
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const auto& [side, args] = sides[(static_cast<std::size_t>(round) + k) % sides.size()];
      if (pinned) {
        std::vector<std::string> pinned_args = {"-c", "0", suite};
        pinned_args.insert(pinned_args.end(), args.begin(), args.end());
        side->times.push_back(seconds_of([&] { run_program("/usr/bin/taskset", pinned_args); }));
      } else {
        side->times.push_back(seconds_of([&] { run_program(suite, args); }));
      }
    }
  }
  for (Spread* side : {&one_t, &loop_t, &required_t}) std::sort(side->times.begin(), side->times.end());
  const std::string title = pinned ? "  the same, on one processor" : "runner per case (1 thread) vs loop";
  const double ratio = one_t.median() / loop_t.median();
  row(title, one_t.median() * 1e3, loop_t.median() * 1e3, "us", ratio, pinned ? "(report)" : "<= 1.10",
      pinned || ratio <= 1.10);
  const double required_ratio = one_t.median() / required_t.median();
  row("  vs loop with the required work", one_t.median() * 1e3, required_t.median() * 1e3, "us", required_ratio,
      "(report)", true);
  fmt::print("  spread over {} rounds, us per case: runner {}, bare loop {}, required work {}\n", kRunnerRounds,
             one_t.text(), loop_t.text(), required_t.text());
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: ratios BIN_DIR\n");
    return 64;
  }
  const std::string bin = argv[1];
  const std::string probe = bin + "/probe";
  fmt::print("{:<34} {:>12} {:>12} {:<6} {:>7}  {:<10} {}\n", "figure", "ours", "baseline", "unit", "ratio", "goal",
             "");

  // 1. Spawn and capture of a trivial child, batches of 20.
  const auto trivial = std::vector<std::string>{probe, "exit", "0"};
  const auto [spawn_ours_s, spawn_base_s] = alternate(
      15,
      [&] {
        for (int i = 0; i < 20; ++i) captured_run(trivial);
      },
      [&] {
        for (int i = 0; i < 20; ++i) bare_run(trivial);
      });
  const double spawn_ours = spawn_ours_s.median();
  const double spawn_base = spawn_base_s.median();
  row("spawn+capture per child", spawn_ours / 20 * 1e3, spawn_base / 20 * 1e3, "ms", spawn_ours / spawn_base, "<= 1.10",
      spawn_ours / spawn_base <= 1.10);

  // 2. Capture throughput, 256 MiB on each stream at once.
  const auto big = std::vector<std::string>{probe, "write", std::to_string(256U << 20)};
  const double mib = 512.0;
  const auto [tp_ours_s, tp_base_s] = alternate(
      7, [&] { captured_run(big); }, [&] { bare_run(big); });
  const double tp_ours = tp_ours_s.median();
  const double tp_base = tp_base_s.median();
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

  // 3. Runner overhead: 1,000 empty cases against GoogleTest, and at one
  // thread against the same program creating and joining 1,000 bare threads.
  const std::string suite = bin + "/bench_suite";
  const auto [suite_t, gtest_t] = alternate(
      5, [&] { run_program(suite, {}); }, [&] { run_program(bin + "/gtest_empty", {}); });
  row("runner per case vs GoogleTest", suite_t.median() * 1e3, gtest_t.median() * 1e3, "us",
      suite_t.median() / gtest_t.median(), "(report)", true);
  runner_sides(suite, false);
  // The same on one processor: no wake-up crosses processors, so what is left
  // is work (the required work and the runner's own), not waiting.
  runner_sides(suite, true);
  return 0;
}
