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

}  // namespace handoff_integration::contract
