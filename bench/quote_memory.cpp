// Peak memory of a failing case whose failure text quotes 256 MiB of tool
// output, against the bytes quoted, in each report format. The floor is two
// copies: the case holds the output while it builds the text that quotes it.
// Every run is a fresh process (this program again, with the runner's
// options), since peak memory is per process; its report goes to a pipe that
// this process drains. Prints one row of the ratios table per format.
// Usage: quote_memory                   the table
//        quote_memory RUNNER-OPTIONS    one run of the quoting case
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runner/check.hpp"
#include "runner/run_suite.hpp"

extern char** environ;

namespace {

constexpr std::size_t kQuoted = 256U << 20;

void quoting_case() {
  const std::string tool_output(kQuoted, 'x');  // what run_captured would hold
  runner::check(tool_output.empty(), runner::failure_text("expected no output, got: {}", tool_output));
}

const runner::CaseDescriptor kQuotingCase{.name = "quotes_its_output", .run = quoting_case};
const runner::CaseDescriptor* const kRegistry[] = {&kQuotingCase};

struct ChildRun {
  long peak_kib = 0;
  std::size_t report_bytes = 0;
  int status = -1;  // the exit status, or -1 when the run did not exit
};

// Runs this program with `args`, its standard output drained and counted.
ChildRun run_self(const std::vector<std::string>& args) {
  std::array<int, 2> out{};
  if (pipe2(out.data(), O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string self = "/proc/self/exe";
  std::vector<std::string> texts = args;
  std::vector<char*> argv{self.data()};
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  ChildRun run;
  std::vector<char> buffer(1 << 16);
  for (ssize_t n; (n = read(out[0], buffer.data(), buffer.size())) != 0;) {
    if (n > 0) run.report_bytes += static_cast<std::size_t>(n);
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.peak_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

struct FormatRun {
  const char* label;
  std::vector<std::string> args;
};

}  // namespace

int main(int argc, char** /*argv*/) {
  if (argc > 1) runner::run_suite(kRegistry, 1);  // reads this process's own command line
  setenv("TEST_ALLOW_UNSTABLE", "1", 1);
  unsetenv("TEST_NOCAPTURE");
  // What a process of this program holds without running the case.
  const long baseline_kib = run_self({"--list"}).peak_kib;
  const std::vector<FormatRun> formats = {
      {"peak memory, 256 MiB quote, pretty", {"--format", "pretty"}},
      {"peak memory, 256 MiB quote, terse", {"--format", "terse"}},
      {"peak memory, 256 MiB quote, json", {"-Zunstable-options", "--format", "json"}},
      {"peak memory, 256 MiB quote, junit", {"-Zunstable-options", "--format", "junit"}},
  };
  int status = 0;
  for (const FormatRun& format : formats) {
    const ChildRun run = run_self(format.args);
    if (run.status != 101 || run.report_bytes < kQuoted) {
      std::fprintf(stderr, "quote_memory: %s: status %d, %zu report bytes; expected 101 and the whole quote\n",
                   format.label, run.status, run.report_bytes);
      status = 1;
      continue;
    }
    const double copies = static_cast<double>(run.peak_kib - baseline_kib) * 1024.0 / static_cast<double>(kQuoted);
    fmt::print("{:<34} {:>12.3f} {:>12.3f} {:<6} {:>7.3f}  {:<10} {}\n", format.label, copies, 1.0, "x", copies,
               "<= 2.20", copies <= 2.20 ? "met" : "NOT MET");
    std::fflush(stdout);
  }
  return status;
}
