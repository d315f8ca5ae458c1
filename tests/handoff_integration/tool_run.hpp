#pragma once
// Running the tool with every stream captured, and reading what it wrote.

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

// One run of the tool. (The streams are not called stdout and stderr here:
// the C library reserves those names for macros.)
struct ToolOutput {
  std::int32_t exit_code = 0;  // the 32-bit exit value read as signed
  std::string stdout_bytes;    // every byte written, in order
  std::string stderr_bytes;
};

// Runs `command` to its end; an Error when the tool cannot be started or
// waited for, or a helper thread cannot be started.
platform::Result<ToolOutput> run_captured(const platform::Command& command);

// Runs `command` and ends the case when it cannot: "failed to run {what}:
// {error}" ({what} names the run: "quib list", "control quib poll"), or
// "failed to spawn thread: {error}".
ToolOutput run_tool(const platform::Command& command, std::string_view what,
                    runner::SourcePlace place = runner::SourcePlace::current());

// Captured bytes as UTF-8 text, each maximal ill-formed subsequence replaced
// by one U+FFFD. Valid text is viewed, not copied.
using OutputText = platform::ValidUtf8;

inline OutputText output_text(const std::string& bytes) { return OutputText(bytes); }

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
