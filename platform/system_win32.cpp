// The Windows build: "\\" between path components, and programs named ".exe".
#include "platform/system.hpp"

namespace platform {

const char kPathSeparator = '\\';
const bool kIsWindows = true;
const char* const kExecutableSuffix = ".exe";

}  // namespace platform
