#include "handoff/handoff.hpp"

namespace handoff {

namespace {

// Looks up `key` in `value` when it is an object. nlohmann's object type uses a
// transparent comparator, so a string_view key builds no std::string; get_ptr
// gives null for another type instead of throwing.
const PluginManifest* member(const PluginManifest& value, std::string_view key) noexcept {
  const auto* object = value.get_ptr<const PluginManifest::object_t*>();
  if (object == nullptr) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &found->second;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const PluginManifest& manifest) noexcept {
  const PluginManifest* plugins = member(manifest, "plugins");
  if (plugins == nullptr) return std::nullopt;
  const PluginManifest* records = member(*plugins, PLUGIN_KEY);
  if (records == nullptr) return std::nullopt;
  const auto* array = records->get_ptr<const PluginManifest::array_t*>();
  if (array == nullptr || array->empty()) return std::nullopt;
  // Only the first install record counts, even when a later one would match.
  const PluginManifest* path = member(array->front(), "installPath");
  if (path == nullptr) return std::nullopt;
  const auto* text = path->get_ptr<const PluginManifest::string_t*>();
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace handoff
