#pragma once
// The platform half of the same-file test: how this OS compares path text and
// how it resolves a path to the final name of the file it names.

#include <filesystem>
#include <optional>

namespace handoff::detail {

// Component-wise equality under this platform's path rules.
bool native_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

// The absolute final name of an existing file or directory: links followed,
// no '.' or '..' pieces. Nothing when the path cannot be opened or named.
std::optional<std::filesystem::path> resolve_final_path(const std::filesystem::path& path) noexcept;

}  // namespace handoff::detail
