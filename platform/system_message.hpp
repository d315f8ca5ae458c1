#pragma once
// The text of a Windows system error code, for win32_category and the Windows
// files' errors. One implementation per platform: FormatMessageW (Windows), a
// plain name of the code elsewhere.
#include <string>

namespace platform {

// The system's message for `code`, without its line end.
std::string win32_message(int code);

}  // namespace platform
