#pragma once
// How a contract variant starts the running tool: by paths other than its
// plain one that still lead to it (or to a copy that is then the running
// tool itself).

#include <string_view>
#include <vector>

#include "contract_world.hpp"

namespace handoff_integration::contract {

// A way of starting the tool, with its name.
struct NamedReach {
  std::string_view name;
  Reach reach;
};

// Every way of starting the running tool other than its plain path.
std::vector<NamedReach> reaches();

// The ways among them that spell the tool's own path otherwise: in another
// letter case, with forward slashes or in its short form (Windows), or
// through a link to it or to its directory (where links can be made).
std::vector<NamedReach> spelling_reaches();

}  // namespace handoff_integration::contract
