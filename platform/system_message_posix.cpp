// No Windows message table here: a Windows code is named by its number.
#include <fmt/format.h>

#include "system_message.hpp"

namespace platform {

std::string win32_message(int code) { return fmt::format("Windows error {}", code); }

}  // namespace platform
