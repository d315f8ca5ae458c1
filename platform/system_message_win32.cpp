// The system's own text of a Windows error code, from FormatMessageW.
#include <windows.h>

#include "system_message.hpp"
#include "win32_text.hpp"

namespace platform {

// Has FormatMessageW allocate the text, copies it as UTF-8, frees the system's buffer and trims
// the end; a code without a message yields "unknown error".
std::string win32_message(int code) {
  wchar_t* message = nullptr;
  // With ALLOCATE_BUFFER the function expects the pointer's address, hence the cast.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = message != nullptr ? win32::lossy_utf8(message) : std::string("unknown error");
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace platform
