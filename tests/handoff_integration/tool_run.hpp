#pragma once
// Running the tool with every stream captured, and reading what it wrote.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/result.hpp"
#include "platform/utf8.hpp"
#include "runner/check.hpp"

namespace handoff_integration {

// Captured bytes as UTF-8 text, each maximal ill-formed subsequence replaced
// by one U+FFFD. Valid text is viewed, not copied.
using OutputText = platform::ValidUtf8;

// One run of the tool: its exit code and what it wrote to each stream, as
// text. It stays where it was made, since the texts may view the bytes it
// holds. (The streams are not called stdout and stderr here: the C library
// reserves those names for macros.)
class ToolRun {
  std::string stdout_bytes_;  // every byte written, in order; before the texts that view them
  std::string stderr_bytes_;

 public:
  explicit ToolRun(platform::Completed completed);
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;
  ~ToolRun() = default;

  const std::int32_t exit_code;  // the 32-bit exit value read as signed
  const OutputText stdout_text;
  const OutputText stderr_text;
  const bool timed_out;  // stopped at the command's own time limit (exit_code is then 1, not the tool's)
};

// The setting that bounds every run of the tool that has no time limit of
// its own, in whole seconds; unset: such runs wait without end, as a tool may
// be as slow as it likes.
inline constexpr const char* kToolTimeBoundSetting = "TOOL_TIME_LIMIT";
inline constexpr long kToolTimeBoundMax = 86400;

// The bound this run's setting sets; none when unset or empty.
std::optional<std::chrono::seconds> tool_time_bound();

// Why the setting cannot be used, if it cannot: it must be a whole number of
// seconds from 1 to a day.
std::optional<std::string> check_tool_time_bound();

// Runs `command` to its end, and ends the case when it cannot: "failed to
// spawn thread: {error}" when a helper thread could not be started; the
// setup-failure text (fail_setup) when the program lies where the system
// cannot start it from, which is the set-up's doing; otherwise "failed to run
// {what}: {error}" ({what} names the run: "quib list", "control quib poll"). A command without a time limit of its
// own runs under the bound of TOOL_TIME_LIMIT, when set; a run stopped there
// ends the case with a text that names the bound, the command and what the
// tool wrote so far, and tells a walk of variants to start no more of them.
ToolRun run_tool(const platform::Command& command, std::string_view what,
                 runner::SourcePlace place = runner::SourcePlace::current());

// Exact, case-sensitive substring test; an empty needle is always found.
inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace handoff_integration

template <>
struct fmt::formatter<platform::ValidUtf8> : fmt::formatter<std::string_view> {
  auto format(const platform::ValidUtf8& text, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(text.view(), ctx);
  }
};
