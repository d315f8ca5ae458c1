#pragma once
// The platform half of the scatter helper.
#include <string>
#include <vector>

// Starts this program again with `args` as far out of its parent's reach as
// the platform lets a process go: POSIX, in a session of its own
// (`new_session`) or else a process group of its own; Windows, detached, in a
// process group of its own, breaking away from the job where the job lets it.
// Its standard input and error are the null device; its standard output too,
// unless `output` is given: then it is a pipe read to its end into `*output`.
// Returns its process id, 0 on failure.
unsigned long start_apart(const std::string& self, const std::vector<std::string>& args, bool new_session,
                          std::string* output);

// Flushes and closes the standard output handle itself, so that a reader sees
// its end while this process goes on.
void close_output();

// Whether the process runs (one that ended and waits for its parent to
// collect it does not).
bool running(unsigned long pid);

// The processes whose environment holds a variable "HOME={home}/..." (POSIX;
// empty elsewhere).
std::vector<unsigned long> processes_with_home_below(const std::string& home);
