// POSIX resolution: realpath(3) follows every link, removes '.' and '..'
// pieces and fails for a path that names nothing.
#include <climits>
#include <cstdlib>
#include <memory>

#include "handoff/path_compare.hpp"
#include "resolve.hpp"

namespace handoff::detail {

bool native_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  return posix_paths_equal(a.native(), b.native());
}

std::optional<std::filesystem::path> resolve_final_path(const std::filesystem::path& path) noexcept {
  try {
    // The C library would stop reading at a NUL byte and resolve another
    // path; a path that holds one names nothing.
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    // realpath with a null buffer allocates one of the right size.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace handoff::detail
