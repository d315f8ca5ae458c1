#pragma once
// The operating system this build is for, and how it names paths and
// programs. Its services have headers of their own: threads.hpp,
// environment.hpp, this_process.hpp, backtrace.hpp, files.hpp and
// standard_streams.hpp.

namespace platform {

// The platform's preferred path separator.
extern const char kPathSeparator;
// Whether this is the Windows build, and the file-name suffix of its programs.
extern const bool kIsWindows;
extern const char* const kExecutableSuffix;

}  // namespace platform
