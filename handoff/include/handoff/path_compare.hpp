#pragma once
// Component-wise path equality, as each platform defines it. Pure functions of
// the text: they touch no file system, so both build and run everywhere.

#include <string_view>

namespace handoff {

// Windows rules: prefixes (verbatim, verbatim UNC, verbatim disk, device, UNC,
// disk), a root, '.' and '..' pieces, slash and backslash as separators outside
// verbatim paths, drive letters compared without case, names byte for byte.
bool windows_paths_equal(std::string_view a, std::string_view b) noexcept;
bool windows_paths_equal(std::wstring_view a, std::wstring_view b) noexcept;

// POSIX rules: '/' separates, a leading '/' is the root, empty and '.' pieces
// vanish except a leading '.', '..' stays, names compare byte for byte.
bool posix_paths_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace handoff
