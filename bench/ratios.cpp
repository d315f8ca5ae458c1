// What each layer costs against the best the platform allows, measured side by
// side in one run, alternating, with the median of several runs:
//   spawn    run_captured of a trivial child vs bare posix_spawn + drain + waitpid
//   capture  256 MiB on each stream through run_captured vs a plain poll loop
//   runner   1,000 empty cases on our runner vs GoogleTest vs a bare thread loop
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a and b alternately `rounds` times; the medians of their times.
std::pair<double, double> alternate(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
  std::vector<double> ta;
  std::vector<double> tb;
  for (int i = 0; i < rounds; ++i) {
    ta.push_back(seconds_of(a));
    tb.push_back(seconds_of(b));
  }
  return {median(ta), median(tb)};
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--capture-once") {
    // Peak memory of one capture of 256 MiB per stream, in a fresh process.
    const long before = peak_rss_kib();
    const std::size_t bytes = captured_run({argv[2], "write", std::to_string(256U << 20)});
    fmt::print("{} {} {}\n", bytes, before, peak_rss_kib());
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--thread-loop") {
    // The bare baseline of the runner: create and join 1,000 threads, one at a time.
    for (int i = 0; i < 1000; ++i) std::thread([] {}).join();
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

  // 3. Runner overhead: 1,000 empty cases.
  const auto [suite_t, gtest_t] = alternate(
      5, [&] { run_program(bin + "/bench_suite", {}); }, [&] { run_program(bin + "/gtest_empty", {}); });
  const auto [suite1_t, threads_t] = alternate(
      5,
      [&] {
        run_program(bin + "/bench_suite", {"--test-threads", "1"});
      },
      [&] { run_program(argv[0], {"--thread-loop"}); });
  row("runner per case vs GoogleTest", suite_t * 1e3, gtest_t * 1e3, "us", suite_t / gtest_t, "(report)", true);
  row("runner per case (1 thread) vs loop", suite1_t * 1e3, threads_t * 1e3, "us", suite1_t / threads_t, "<= 1.20",
      suite1_t / threads_t <= 1.20);
  return 0;
}
