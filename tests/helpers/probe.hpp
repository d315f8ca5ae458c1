#pragma once
// The platform half of the probe helper.
#include <string>

// Starts this program again as `probe sleep {ms}` with the same standard
// output and error, without waiting for it. false on failure.
bool start_sleeping_grandchild(const std::string& self, const std::string& ms);

// Closes the process's standard output handle itself (after stdio let go of it).
void close_stdout_handle();

// "SigIgn=... SigBlk=..." from the kernel's view of this process, or "none"
// where the platform has no such thing.
std::string signal_state();
