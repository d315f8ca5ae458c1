#pragma once
// Manifests for the contract variants: the shapes a host's manifest may take,
// each written for the places of one variant. Those that name the install
// directory must lead the tool to it; those that name no install path must
// lead it nowhere, however a copy is placed to catch a wrong reading.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract_world.hpp"

namespace handoff_integration::contract {

// A manifest of this text with "@DIR@", "@DECOY@" and "@TOOL_DIR@" replaced
// by the places, escaped for JSON.
ManifestShape shape(std::string text);

// The manifest the fixtures write, naming `dir` of the places.
ManifestShape standard_manifest(fs::path Places::*dir);

// The manifest the fixtures write, naming the path that `install_path` makes
// of the places.
ManifestShape manifest_naming(std::function<fs::path(const Places&)> install_path);

// A manifest without zarn@mokett whose other plugin names the decoy's directory.
ManifestShape other_plugin_with_a_copy();

// The install path written with \u escapes for every character (pairs
// beyond the first plane) and "\/" for every '/'.
std::optional<std::string> escaped_manifest(const Places& places);

// A manifest's shape with its name; `decoy`: it needs the decoy copy.
struct NamedShape {
  std::string_view name;
  ManifestShape shape;
  bool decoy = false;
};

// Manifests whose lookup gives the install directory: each must lead to it.
std::vector<NamedShape> naming_shapes();

// Manifests whose lookup gives no install path, each with a copy of the
// tool where a wrong reading would find it.
std::vector<NamedShape> absent_shapes();

}  // namespace handoff_integration::contract
