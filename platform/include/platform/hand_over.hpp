#pragma once
// Handing a process over to another program: what the stand-in tool's
// trampoline does.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// What hand_over does on this platform, for messages: "exec" or "spawn".
extern const char* const kHandOverVerb;

// Hands this process over to `program`: the same standard streams, `args`
// after the program name, and `env` set on top of this process's environment.
// POSIX replaces the process image and returns only on failure; Windows runs
// the program as a child and returns its exit value for the caller to exit
// with. The Error names the failed call.
Result<std::int32_t> hand_over(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace platform
