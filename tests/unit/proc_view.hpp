#pragma once
// What /proc tells of one process, for the tests that look for processes
// left behind (Linux; elsewhere nothing can be read).
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

// The state letter of process `pid` ('R', 'S', 'Z' for ended and not yet
// collected, ...); none when nothing can be read: the process is gone.
inline std::optional<char> proc_state(unsigned long pid) {
  const auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return '?';
  return (*stat)[close + 2];
}

// Whether the command line of process `pid` holds `text`: a number reused by
// another program by now is not the process looked for.
inline bool proc_command_line_holds(unsigned long pid, std::string_view text) {
  const auto cmdline = platform::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline && cmdline->find(text) != std::string::npos;
}
