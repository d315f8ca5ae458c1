#include "handoff/handoff.hpp"
#include "resolve.hpp"

namespace handoff {

bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  // Paths equal as written need no file-system access and need not exist.
  if (detail::native_paths_equal(a, b)) return true;
  // Both are resolved, even when the first fails, so each costs one open.
  const auto resolved_a = detail::resolve_final_path(a);
  const auto resolved_b = detail::resolve_final_path(b);
  if (!resolved_a || !resolved_b) return false;
  return detail::native_paths_equal(*resolved_a, *resolved_b);
}

}  // namespace handoff
