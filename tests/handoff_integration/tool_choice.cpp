// Which tool a run judges: the TOOL_EXE_PATH setting, else the path built in,
// where a bare file name means the stand-in that lies beside the suite.
#include <filesystem>

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/this_process.hpp"
#include "tool_exe_path.hpp"

namespace handoff_integration {

namespace {

namespace fs = std::filesystem;

enum class Source { bundled, built, setting };

struct Choice {
  std::string path;
  std::string forward;
  Source source = Source::bundled;
};

// The directory of the running executable, as the operating system reports
// it, so that an unpacked copy of the suite finds its own programs wherever
// it lies; an error text when the system cannot say.
const platform::Result<fs::path>& own_directory() {
  static const platform::Result<fs::path> directory = []() -> platform::Result<fs::path> {
    auto self = platform::current_executable();
    if (!self) return self;
    return self->parent_path();
  }();
  return directory;
}

fs::path beside_suite(const fs::path& name) {
  const auto& directory = own_directory();
  return directory ? *directory / name : name;
}

const Choice& choice() {
  static const Choice chosen = [] {
    Choice c;
    const auto setting = platform::get_env_path(kToolSetting);
    const fs::path built_in = platform::path_from_utf8(TOOL_EXE_PATH);
    fs::path path;
    if (setting && !setting->empty()) {
      std::error_code ec;
      const fs::path absolute = fs::absolute(*setting, ec);
      path = ec ? *setting : absolute;
      c.source = Source::setting;
    } else if (built_in.is_absolute()) {
      path = built_in;
      c.source = Source::built;
    } else {
      path = beside_suite(built_in);
    }
    c.path = platform::path_to_utf8(path);
    c.forward = c.path;
    for (char& ch : c.forward) {
      if (ch == '\\') ch = '/';
    }
    return c;
  }();
  return chosen;
}

}  // namespace

const std::string& tool_exe_path() { return choice().path; }

const std::string& tool_exe_path_forward() { return choice().forward; }

std::filesystem::path recorder_exe_path() {
  return beside_suite(std::string("quib_recorder") + platform::kExecutableSuffix);
}

std::optional<std::string> check_tool_choice() {
  if (!own_directory()) {
    return fmt::format("cannot find the programs that come with this suite: {}", own_directory().error().describe());
  }
  if (choice().source != Source::setting) return std::nullopt;
  if (platform::is_executable_file(platform::path_from_utf8(choice().path))) return std::nullopt;
  return fmt::format("{} names no executable file: {}", kToolSetting, choice().path);
}

std::string tool_help_text() {
  const auto source = [] {
    switch (choice().source) {
      case Source::bundled: return "bundled with this suite";
      case Source::built: return "chosen when this suite was built";
      case Source::setting: break;
    }
    return "from TOOL_EXE_PATH";
  };
  const bool unusable =
      choice().source == Source::setting && !platform::is_executable_file(platform::path_from_utf8(choice().path));
  return fmt::format(
      "\nThe quib that a run judges ({}):\n"
      "  {}\n"
      "{}"
      "Set {} to the path of another quib executable to judge that one\n"
      "instead.\n",
      source(), tool_exe_path(),
      unusable ? fmt::format("{} names no executable file: a run would stop before any case.\n", kToolSetting) : "",
      kToolSetting);
}

}  // namespace handoff_integration
