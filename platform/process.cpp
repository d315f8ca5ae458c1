// The parts of running a child that are the same on every platform.
#include <cerrno>

#include "platform/process.hpp"

namespace platform {

Status check_environment(const Command& command) {
  for (const auto& [name, value] : command.env) {
    const bool bad_name = name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos;
    if (bad_name || value.find('\0') != std::string::npos) {
      return Error{"environment", EINVAL, "not a valid variable for a child: " + name.substr(0, name.find('\0'))};
    }
  }
  return ok_status();
}

}  // namespace platform
