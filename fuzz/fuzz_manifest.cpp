// extract_install_path on arbitrary bytes parsed as JSON: absent, or a view
// into the document's own "installPath" text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "handoff/handoff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto manifest = handoff::PluginManifest::parse(text, nullptr, /*allow_exceptions=*/false);
  if (manifest.is_discarded()) return 0;
  const auto path = handoff::extract_install_path(manifest);
  if (!path) return 0;
  const auto& stored = manifest["plugins"]["zarn@mokett"][0]["installPath"].get_ref<const std::string&>();
  if (path->data() != stored.data() || path->size() != stored.size()) __builtin_trap();
  return 0;
}
