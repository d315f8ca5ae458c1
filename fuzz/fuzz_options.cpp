// The command-line parser on any argument vector: no crash, no hang, and the
// decision is a run, help, or a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes; the first byte picks the settings.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = text.empty() ? 0 : 1;
  const bool unstable = !text.empty() && (text[0] & 1) != 0;
  for (std::size_t i = start; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const runner::EnvLookup env = [unstable](const std::string& name) -> std::optional<std::string> {
    if (unstable && name == "TEST_ALLOW_UNSTABLE") return "1";
    return std::nullopt;
  };
  const runner::Decision d = runner::parse_command_line(args, env);
  // A refusal always says why; help refuses nothing; a run has threads.
  if (d.refusal && d.refusal->message.empty()) __builtin_trap();
  if (d.help && d.refusal) __builtin_trap();
  if (!d.help && !d.refusal && d.options.threads == 0) __builtin_trap();
  return 0;
}
