#include "handoff/handoff.hpp"

namespace handoff {

namespace {

// Looks up `key` in `value` when it is an object. nlohmann's object type uses a
// transparent comparator, so a string_view key builds no std::string.
const PluginManifest* member(const PluginManifest& value, std::string_view key) noexcept {
  if (!value.is_object()) return nullptr;
  const auto& object = value.get_ref<const PluginManifest::object_t&>();
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const PluginManifest& manifest) noexcept {
  const PluginManifest* plugins = member(manifest, "plugins");
  if (plugins == nullptr) return std::nullopt;
  const PluginManifest* records = member(*plugins, PLUGIN_KEY);
  if (records == nullptr || !records->is_array() || records->empty()) return std::nullopt;
  // Only the first install record counts, even when a later one would match.
  const PluginManifest* path = member((*records)[0], "installPath");
  if (path == nullptr || !path->is_string()) return std::nullopt;
  return std::string_view(path->get_ref<const std::string&>());
}

}  // namespace handoff
