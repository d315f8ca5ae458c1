#pragma once
// The platform half of the probe helper.
#include <string>

// Starts this program again as `probe sleep {ms}` with the same standard
// output and error (in a session of its own with `new_session`, where the
// platform has sessions), without waiting for it. false on failure.
bool start_sleeping_grandchild(const std::string& self, const std::string& ms, bool new_session = false);

// Starts `probe sleep {ms}` with its standard streams on the null device, in
// this process's group; returns its process id, 0 on failure.
unsigned long start_background_grandchild(const std::string& self, const std::string& ms);

// Closes the process's standard output and error handles themselves.
void close_output_handles();

// Ignores the polite stop request (SIGTERM) where the platform has one.
void ignore_stop_request();

// The open descriptors, as "0 1 2", or "none" where the platform cannot tell.
std::string open_descriptors();

// Closes the process's standard output handle itself (after stdio let go of it).
void close_stdout_handle();

// "SigIgn=... SigBlk=..." from the kernel's view of this process, or "none"
// where the platform has no such thing.
std::string signal_state();
