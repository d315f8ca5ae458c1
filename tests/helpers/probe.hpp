#pragma once
// The platform half of the probe helper.
#include <string>
#include <vector>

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

// How a file is held open: without sharing deletion (what a scanner does
// to a fresh file), or without sharing reading (which keeps it from being
// started too).
enum class HoldMode { no_delete, no_read };

// Holds `file` open in `mode` for `ms` milliseconds, creating the file
// `ready` once it holds it. false where the platform has no share modes or
// the file cannot be opened.
bool hold_file(const std::string& file, HoldMode mode, unsigned long ms, const std::string& ready);

// A scanner: until the file `stop` exists, holds each new file named `name`
// below `dir` in `mode` for `ms` milliseconds from when it finds it. Returns
// how many files it held; -1 where the platform has no share modes.
long scan_and_hold(const std::string& dir, const std::string& name, HoldMode mode, unsigned long ms,
                   const std::string& stop);

// Runs `command` (program first) inside a job object of its own, as a CI
// service starts a build: its members end when the job's last handle is
// closed, and none may break away. Standard streams are shared. When the
// program has ended, writes "job: {n} active" on standard error, the
// processes still alive in the job. Returns the program's exit value; -1
// where the platform has no jobs or the start failed.
long run_in_job(const std::vector<std::string>& command);
