// The fault of a stand-in built for the fault matrix: the one that the
// variable QUIB_STAND_IN_FAULT names, none when it is unset or empty.
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "faults.hpp"

namespace quib {

namespace {

Fault named(std::string_view name) {
#define QUIB_FAULT_NAMED(fault) \
  if (name == #fault) return Fault::fault;
  QUIB_FAULTS(QUIB_FAULT_NAMED)
#undef QUIB_FAULT_NAMED
  // A misspelt fault must not pass for a correct tool.
  std::cerr << "quib: QUIB_STAND_IN_FAULT names no fault: " << name << '\n';
  std::exit(70);
}

}  // namespace

Fault chosen_fault() {
  static const Fault fault = [] {
    const char* name = std::getenv("QUIB_STAND_IN_FAULT");
    return name == nullptr || *name == '\0' ? Fault::none : named(name);
  }();
  return fault;
}

}  // namespace quib
