// The POSIX build: "/" between path components, and programs without a suffix.
#include "platform/system.hpp"

namespace platform {

const char kPathSeparator = '/';
const bool kIsWindows = false;
const char* const kExecutableSuffix = "";

}  // namespace platform
