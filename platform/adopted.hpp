#pragma once
// Children of this process that it did not start itself (Linux): what a tool
// left running out of its group's reach, adopted by this process, a child
// subreaper, when its parent ended. An adopted process no longer tells which
// run it came from, so it is stopped only when that is safe; meanwhile one
// thread collects adopted children as they end.
#include <sys/types.h>

#include "child.hpp"
#include "proc_tree.hpp"

namespace platform::child {

// Marks `pid`, just started through start(), as its run's to reap, from its
// spawn until note_reaped: the collector never takes it. Call with the spawn
// lock held shared, so that whoever holds it exclusively sees every one.
void note_started(pid_t pid);

// Ends what note_started began, once the run has reaped `pid` (until then
// the collector must take it for the run's).
void note_reaped(pid_t pid);

// Starts the thread that collects adopted children as they end, once; where
// no thread can be made now (a process limit), the next call tries again.
void start_collector_once();

// Has the collector look again: a child was started or reaped.
void wake_collector();

// Adds to `tree` the adopted processes that the end of the run of `tool` may
// stop: the members of its process group (their parents ended); and, when no
// other child started by this process is left, every adopted process.
// true: it added one.
bool add_adopted(TreeStop& tree, pid_t tool);

// One pass of stop_children: every child of this process now, with
// everything below it, stopped, killed and waited for until `until`.
std::size_t stop_children_once(Clock::time_point until);

}  // namespace platform::child
