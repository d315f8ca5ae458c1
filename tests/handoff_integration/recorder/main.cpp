// quib_recorder: stands in for the copy of the tool that a trampoline hands
// over to. It writes how it was started to "recorded.txt" beside itself (runs
// at the same moment: "recorded-2.txt" and on, each claimed in turn; one
// "arg {value}" line per argument, "{NAME}={value}" or "{NAME} unset" for
// each variable of the tool's contract, and "cwd {path}"; each value escaped
// so that it stays on its line) and ends with the
// exit code that "exit-code.txt" beside it holds (0 without one).
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/result.hpp"
#include "platform/this_process.hpp"
#include "vocabulary.hpp"

namespace {

using handoff_integration::kControlVariables;
constexpr std::array<const char*, 6> kContractVariables = {
    "HOME", "USERPROFILE", "ZARN_HOME", kControlVariables[0], kControlVariables[1], kControlVariables[2]};

// A value on one line of the record, whatever it holds: a line break, a
// carriage return and a backslash are written "\\n", "\\r" and "\\\\".
std::string escaped(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// The file of this run's record: the first number not yet claimed, so that
// copies started at the same moment each keep theirs.
platform::Result<std::filesystem::path> record_file(const std::filesystem::path& dir) {
  const std::filesystem::path claims = dir / handoff_integration::kRecordClaims;
  if (const auto made = platform::create_directory_exclusive(claims); !made) return made.error();
  for (std::size_t n = 0;; ++n) {
    const auto claimed = platform::create_directory_exclusive(claims / std::to_string(n));
    if (!claimed) return claimed.error();
    if (*claimed) return dir / handoff_integration::record_file_name(n);
  }
}

int chosen_exit_code(const std::filesystem::path& file) {
  std::ifstream in(file);
  int code = 0;
  in >> code;
  return in ? code : 0;
}

}  // namespace

int main() {
  const auto self = platform::current_executable();
  if (!self) {
    std::cerr << "quib_recorder: cannot find its own executable: " << self.error().describe() << '\n';
    return 70;
  }
  std::string record;
  const auto arguments = platform::process_arguments();
  if (!arguments) {
    std::cerr << "quib_recorder: cannot read its command line: " << arguments.error().describe() << '\n';
    return 70;
  }
  const std::vector<std::string>& args = *arguments;
  for (std::size_t i = 1; i < args.size(); ++i) record += "arg " + escaped(args[i]) + '\n';
  for (const char* name : kContractVariables) {
    const auto value = platform::get_env(name);
    record += value ? std::string(name) + '=' + escaped(*value) + '\n' : std::string(name) + " unset\n";
  }
  std::error_code ec;
  record += "cwd " + escaped(platform::path_to_utf8(std::filesystem::current_path(ec))) + '\n';
  const std::filesystem::path dir = self->parent_path();
  const auto file = record_file(dir);
  if (!file) {
    std::cerr << "quib_recorder: " << file.error().describe() << '\n';
    return 70;
  }
  if (const auto written = platform::write_file(*file, record); !written) {
    std::cerr << "quib_recorder: " << written.error().describe() << '\n';
    return 70;
  }
  return chosen_exit_code(dir / handoff_integration::kCopyExitFile);
}
