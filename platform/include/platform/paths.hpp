#pragma once
// Paths to and from UTF-8 text, the form in which this project passes text.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The path's UTF-8 form (on POSIX the bytes as they are).
inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace platform
