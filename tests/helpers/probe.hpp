#pragma once
// The platform half of the probe helper.
#include <string>

// Starts this program again as `probe sleep {ms}` with the same standard
// output and error, without waiting for it. false on failure.
bool start_sleeping_grandchild(const std::string& self, const std::string& ms);
