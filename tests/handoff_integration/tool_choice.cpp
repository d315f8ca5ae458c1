// Which tool a run judges: the built-in path or the TOOL_EXE_PATH setting.
#include <filesystem>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "tool_exe_path.hpp"

namespace handoff_integration {

namespace {

struct Choice {
  std::string path;
  std::string forward;
  bool from_setting = false;
};

const Choice& choice() {
  static const Choice chosen = [] {
    Choice c{TOOL_EXE_PATH, TOOL_EXE_PATH_FORWARD, false};
    const auto setting = platform::get_env_path(kToolSetting);
    if (setting && !setting->empty()) {
      std::error_code ec;
      const std::filesystem::path absolute = std::filesystem::absolute(*setting, ec);
      c.path = platform::path_to_utf8(ec ? *setting : absolute);
      c.forward = c.path;
      for (char& ch : c.forward) {
        if (ch == '\\') ch = '/';
      }
      c.from_setting = true;
    }
    return c;
  }();
  return chosen;
}

}  // namespace

const std::string& tool_exe_path() { return choice().path; }

const std::string& tool_exe_path_forward() { return choice().forward; }

std::optional<std::string> check_tool_setting() {
  if (!choice().from_setting) return std::nullopt;
  if (platform::is_executable_file(platform::path_from_utf8(choice().path))) return std::nullopt;
  return fmt::format("{} names no executable file: {}", kToolSetting, choice().path);
}

std::string tool_help_text() {
  return fmt::format(
      "\nThis run judges the quib at {}{}.\n"
      "Set {} to the path of another quib executable to judge that one instead.\n",
      tool_exe_path(), choice().from_setting ? fmt::format(" (from {})", kToolSetting) : std::string(" (built in)"),
      kToolSetting);
}

}  // namespace handoff_integration
