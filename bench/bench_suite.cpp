// A suite of empty cases on our runner: what the runner itself costs per
// case. The same program gives the baselines, so that every side of a
// comparison starts the same way and writes to the same sink. Each baseline
// adds one piece of what a run at one thread must do to the one before:
//   --bare-loop      a thread created and joined per case
//   --named-loop     and named after its case
//   --required-loop  and "test {name} ... " and "ok" written and flushed around
//                    it, as the report rules require
//   --watched-loop   and, for the whole run, the thread that waits for
//                    interruptions (Ctrl-C), which the runner starts first
// BENCH_CASES=N runs the first N cases instead of 1,000; with 0, what is left
// is the program's start and end, which the per-case figures leave out. (An
// environment setting, as the runner reads the whole command line itself.)
//
// Every case notes whether the kernel started its thread on another processor
// than the one the main thread last ran on, and the last case writes
// "placement: {other} of {cases}" straight to standard error (past the
// runner's capture). The main thread's processor is read from its rseq area,
// which the kernel keeps current: no system call, nothing to wait for.
#include <sys/rseq.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "platform/environment.hpp"
#include "platform/interrupt.hpp"
#include "platform/threads.hpp"
#include "runner/run_suite.hpp"

namespace {

constexpr std::size_t kMaxCases = 1000;

std::size_t g_cases = kMaxCases;
const volatile rseq* g_main_rseq = nullptr;  // null where glibc registered none
std::atomic<std::size_t> g_started{0};
std::atomic<std::size_t> g_elsewhere{0};

void note_main_thread() {
  if (__rseq_size > 0) {
    g_main_rseq =
        reinterpret_cast<const volatile rseq*>(static_cast<char*>(__builtin_thread_pointer()) + __rseq_offset);
  }
}

// The case's own work: note where its thread runs; the last one reports.
void empty_case() {
  if (g_main_rseq == nullptr) return;
  const int cpu = sched_getcpu();
  if (cpu >= 0 && static_cast<unsigned>(cpu) != g_main_rseq->cpu_id) ++g_elsewhere;
  if (++g_started == g_cases) {
    const std::string line =
        "placement: " + std::to_string(g_elsewhere.load()) + " of " + std::to_string(g_cases) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  }
}

struct Registry {
  std::array<std::string, kMaxCases> names;
  std::array<runner::CaseDescriptor, kMaxCases> descriptors;
  std::array<const runner::CaseDescriptor*, kMaxCases> table{};
  Registry() {
    for (std::size_t i = 0; i < kMaxCases; ++i) {
      names[i] = "case_" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i);
      descriptors[i] = runner::CaseDescriptor{.name = names[i], .run = empty_case};
      table[i] = &descriptors[i];
    }
  }
};

void bare_loop(std::size_t cases) {
  for (std::size_t i = 0; i < cases; ++i) std::thread(empty_case).join();
}

// A case on a new thread named after it, as the runner runs one.
void run_on_named_thread(const std::string& name) {
  std::thread([&name] {
    platform::set_current_thread_name(name);
    empty_case();
  }).join();
}

void named_loop(const Registry& registry, std::size_t cases) {
  for (std::size_t i = 0; i < cases; ++i) run_on_named_thread(registry.names[i]);
}

// What the rules require of each case at one thread, and nothing else: the
// pretty report's two flushed writes around a new thread named after the case.
void required_loop(const Registry& registry, std::size_t cases) {
  for (std::size_t i = 0; i < cases; ++i) {
    const std::string& name = registry.names[i];
    std::printf("test %s ... ", name.c_str());
    std::fflush(stdout);
    run_on_named_thread(name);
    std::printf("ok\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const Registry registry;
  std::size_t cases = kMaxCases;
  if (const auto setting = platform::get_env("BENCH_CASES")) {
    const std::string& count = *setting;
    const auto parsed = std::from_chars(count.data(), count.data() + count.size(), cases);
    if (parsed.ec != std::errc() || parsed.ptr != count.data() + count.size() || cases > kMaxCases) {
      std::fprintf(stderr, "bench_suite: BENCH_CASES is a count from 0 to %zu\n", kMaxCases);
      return 64;
    }
  }
  g_cases = cases;
  note_main_thread();
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode == "--bare-loop") {
    bare_loop(cases);
  } else if (mode == "--named-loop") {
    named_loop(registry, cases);
  } else if (mode == "--required-loop") {
    required_loop(registry, cases);
  } else if (mode == "--watched-loop") {
    platform::handle_interruptions([](const platform::Interruption& i) { platform::end_as_interrupted(i); });
    required_loop(registry, cases);
  } else {
    runner::run_suite(registry.table.data(), cases);
  }
  return 0;
}
