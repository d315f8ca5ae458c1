#pragma once
// The end of everything a process must not leave behind: its children
// (children.hpp) and its live temporary directories (directories.hpp).
//
// The runner calls end_everything on every ending it makes (a normal end, an
// early stop, an I/O error, a first interruption, a failure while failing).
// Two endings do not come here: a second interruption while the first is
// handled ends the process at once (platform/interrupt.hpp), and a process
// killed outright ends with nothing run; what those leave, a later run
// removes (remove_leftovers_of_ended_runs), and on Windows the child trees end
// with their job objects.

#include <chrono>
#include <vector>

#include "cleanup/directories.hpp"

namespace cleanup {

// Stops every child tree and refuses new children and directories; waits up
// to `grace` for the owners of live directories to remove them (their cases
// end once their tools are gone); then removes what is left (see
// end_live_directories). Returns the directories that still exist. Safe to
// call from any thread, more than once.
std::vector<LeftDirectory> end_everything(std::chrono::milliseconds grace) noexcept;

}  // namespace cleanup
