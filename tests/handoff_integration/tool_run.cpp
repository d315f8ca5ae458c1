/*
 * Runs one command of the tool under an optional time bound and turns the result into either a
 * ToolRun or a failed case. The bound comes from an environment setting that is parsed once and
 * shared by every thread. Each finished run is first noted in the calling thread's variant trace,
 * if there is one, and only then judged, so a walk's failure message can quote it.
 */
#include "tool_run.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "cleanup/child_registry.hpp"
#include "fixtures.hpp"
#include "platform/environment.hpp"
#include "runner/check.hpp"
#include "variants.hpp"

namespace handoff_integration {

namespace {

// The setting's value: a bound, none (unset or empty), or the text that
// cannot be one.
struct BoundSetting {
  std::optional<std::chrono::seconds> bound;
  std::optional<std::string> refused;
};

// Parsed on the first call and kept in a function-local static, whose initialisation is
// thread-safe; later changes to the environment have no effect.
const BoundSetting& bound_setting() {
  static const BoundSetting setting = [] {
    BoundSetting read;
    const std::string text = platform::get_env(kToolTimeBoundSetting).value_or("");
    if (text.empty()) return read;
    long seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be consumed: "90s" parses as 90 but stops at the "s", so it is refused,
    // as are "+5", " 5", "0" and "86401".
    if (error != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > kToolTimeBoundMax) {
      read.refused = fmt::format("{} must be a whole number of seconds from 1 to {}, not '{}'", kToolTimeBoundSetting,
                                 kToolTimeBoundMax, text);
    } else {
      read.bound = std::chrono::seconds(seconds);
    }
    return read;
  }();
  return setting;
}

}  // namespace

ToolRun::ToolRun(platform::Completed completed)
    : stdout_bytes_(std::move(completed.out)),
      stderr_bytes_(std::move(completed.err)),
      exit_code(completed.exit_code),
      stdout_text(stdout_bytes_),
      stderr_text(stderr_bytes_),
      timed_out(completed.timed_out) {}

// A refused setting also reads as no bound here; only check_tool_time_bound tells the two apart.
std::optional<std::chrono::seconds> tool_time_bound() { return bound_setting().bound; }

std::optional<std::string> check_tool_time_bound() { return bound_setting().refused; }

ToolRun run_tool(const platform::Command& command, std::string_view what, runner::SourcePlace place) {
  platform::Command bounded = command;
  // A command's own limit takes precedence; when that one expires, the run is returned with
  // timed_out set instead of failing here.
  const bool under_bound = !command.time_limit && tool_time_bound();
  if (under_bound) bounded.time_limit = *tool_time_bound();
  auto completed = cleanup::run_captured_process(bounded);
  if (completed) {
    const std::string out = cut(platform::to_valid_utf8(completed->out));
    const std::string err = cut(platform::to_valid_utf8(completed->err));
    VariantTrace* trace = current_variant_trace();
    // Only a run that gave a result adds an entry; failure_details quotes the last one only when
    // there are as many entries as runs.
    if (trace) {
      trace->ended.push_back(fmt::format("exit code {}{}; stdout: '{}'; stderr: '{}'", completed->exit_code,
                                         completed->timed_out ? " (stopped at its time limit)" : "", out, err));
    }
    // With a bound set, a run stopped at any limit tells a walk to start no
    // more variants: the user asked for a run that ends.
    if (trace && completed->timed_out && tool_time_bound()) trace->reached_bound = true;
    if (under_bound && completed->timed_out) {
      runner::fail(
          fmt::format("{} was still running at the {} s bound that {} sets, and was stopped with every "
                      "process it started; the command: {}; stdout so far: '{}'; stderr so far: '{}'",
                      what, tool_time_bound()->count(), kToolTimeBoundSetting, cut(shell_line(command)), out, err),
          place);
    }
    // Built in place in the caller, since ToolRun cannot be copied or moved.
    return ToolRun(std::move(*completed));
  }
  const platform::Error& error = completed.error();
  if (error.kind == platform::ErrorKind::thread_start)
    runner::fail("failed to spawn thread: " + error.describe(), place);
  // Where the sandbox lies is the set-up's doing, not the tool's.
  if (error.kind == platform::ErrorKind::path_too_long) fail_setup(error, place);
  runner::fail(fmt::format("failed to run {}: {}", what, error.describe()), place);
}

}  // namespace handoff_integration
