#pragma once
// The tool's handoff module: where the host's manifest says the tool's plugin
// is installed, and whether two paths name the same file. Neither function
// ever fails: an unusable input gives an absent result or false.

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace handoff {

// The host's parsed plugin manifest (installed_plugins.json).
using PluginManifest = nlohmann::json;

// The plugin key under which the tool is installed in the host.
inline constexpr std::string_view PLUGIN_KEY = "zarn@mokett";

// The "installPath" of the first install record of the tool's plugin, as a view
// into `manifest` (valid while the manifest lives unchanged), or nothing when
// the manifest does not have that shape. Never copies and never allocates.
std::optional<std::string_view> extract_install_path(const PluginManifest& manifest) noexcept;

// True when `a` and `b` are equal component by component as written, or when
// both resolve to final names (links followed, dot pieces gone) that are equal.
// Any file-system failure gives false.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

}  // namespace handoff
