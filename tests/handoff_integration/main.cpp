// handoff_integration: the suite hands its registry to the runner, which does the rest.
#include "registry.hpp"
#include "runner/run_suite.hpp"

int main() {
  runner::run_suite(handoff_integration::CASE_REGISTRY, handoff_integration::CASE_COUNT);
  return 0;
}
