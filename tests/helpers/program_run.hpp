#pragma once
// How our tests start the runner's programs (the demo suite, the suite, or a
// shell that starts them): every setting a run depends on is a parameter of
// the call, so each test shows what it pins, whatever the calling shell has.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cleanup/child_registry.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

namespace program_run {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The settings that make a report the same from any shell: captured output,
// no backtrace, no colour.
inline Settings plain_reports() { return {{"TEST_NOCAPTURE", "0"}, {"TEST_BACKTRACE", "0"}, {"NO_COLOR", "1"}}; }

// `first` followed by `then`: a later setting of the same name wins.
inline Settings with(Settings first, const Settings& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

struct Launch {
  std::string program;                                  // UTF-8, in the platform's form
  std::vector<std::string> args;                        // without the program itself
  Settings settings;                                    // set on top of what this process has, in order
  std::vector<std::string> unset;                       // removed from what the run inherits
  std::optional<std::chrono::milliseconds> time_limit;  // none: wait without end
};

// Starts the program and waits for its end.
inline platform::Result<platform::Completed> run(const Launch& launch) {
  platform::Command c;
  c.program = platform::path_from_utf8(launch.program);
  c.args = launch.args;
  c.env = launch.settings;
  c.env_remove = launch.unset;
  c.time_limit = launch.time_limit;
  return cleanup::run_captured_process(c);
}

// The same for a test that goes on judging: a program that could not be run
// fails the calling test and reads as an empty run.
inline platform::Completed run_or_empty(const Launch& launch) {
  auto done = run(launch);
  EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error().describe());
  return done.ok() ? std::move(*done) : platform::Completed{};
}

// What a failed test shows of a suite's report: its failures section first
// and at most `limit` bytes of it, so that a log that keeps only the head of
// a long text still names the failing case and its message; then the whole
// report.
inline std::string failures_first(std::string_view report, std::size_t limit = 4000) {
  const std::size_t at = report.find("\nfailures:\n");
  if (at == std::string_view::npos) return std::string(report);
  std::string shown = "the suite's failures:";
  shown += report.substr(at + 10, limit);
  if (report.size() - at - 10 > limit) shown += "\n[...]";
  shown += "\n\nthe whole report:\n";
  shown += report;
  return shown;
}

}  // namespace program_run
