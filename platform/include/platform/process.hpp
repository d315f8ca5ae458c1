#pragma once
// Child processes with all three standard streams piped and both outputs
// drained while the child runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_tree.hpp"
#include "platform/result.hpp"

namespace platform {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;  // UTF-8, without the program itself
  // The name the child is given for itself (argv[0]; on Windows the command
  // line's first word), as a shell gives the bare name it found through PATH;
  // none: the program's path.
  std::optional<std::string> arg0;
  // The directory the child starts in; none: this process's own.
  std::optional<std::filesystem::path> working_directory;
  // Set on top of the inherited environment, in order; each replaces an
  // inherited variable of the same name (without case on Windows), and a later
  // entry replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> env;
  // Removed from the inherited environment before `env` is applied (names
  // compared without case on Windows).
  std::vector<std::string> env_remove;
  std::optional<std::string> stdin_data;                // none: standard input is at end of file at once
  std::optional<std::chrono::milliseconds> time_limit;  // none: wait without end
};

struct Completed {
  // The 32-bit exit value read as a signed number. POSIX keeps 8 bits; a POSIX
  // child ended by a signal reads as the negated signal number (-9 for
  // SIGKILL), which no exit value can be. A child stopped at its time limit
  // reads 1 on every platform.
  std::int32_t exit_code = 0;
  std::string out;  // every byte written to standard output
  std::string err;  // every byte written to standard error
  bool timed_out = false;
};

// Checks the environment changes of `command`: a name must be non-empty and
// hold neither '=' nor NUL, a value no NUL; either would change which variable
// the child sees. An Error names the first bad entry.
Status check_environment(const Command& command);

// A started child's tree, as the account of the process's children knows it.
struct ChildTree {
  // What kill_tree takes: the child's process id on POSIX (also its process
  // group's), its job object on Windows.
  std::uintptr_t handle = 0;
  ProcessId process = 0;  // the child itself
  friend bool operator==(const ChildTree&, const ChildTree&) = default;
};

// Kills every process of `tree` at once, without waiting: on POSIX its
// process group and the child itself, on Windows its job.
void kill_tree(const ChildTree& tree) noexcept;

// Held shared by every spawn and exclusively while an executable file is
// open for writing: a child between fork and exec holds copies of every
// descriptor of the process, and an executable that such a copy holds open for
// writing cannot be started ("text file busy"). Whoever holds it exclusively
// sees no spawn under way, and every started child already admitted.
std::shared_mutex& spawn_lock();

// The process-wide account of its children that every run keeps up to date;
// the clean-up library keeps the one a process has (cleanup/child_registry.hpp).
class ChildAccount {
 public:
  ChildAccount() = default;
  ChildAccount(const ChildAccount&) = delete;
  ChildAccount& operator=(const ChildAccount&) = delete;
  virtual ~ChildAccount() = default;
  // Asked with the spawn lock held shared, before the spawn. false: the
  // process is ending, and the start fails (ErrorKind::run_ending).
  [[nodiscard]] virtual bool accepting() = 0;
  // Told with the spawn lock held shared, right after the spawn. false: the
  // account closed meanwhile; the start kills the tree and fails.
  [[nodiscard]] virtual bool admit(const ChildTree& tree) = 0;
  // Where a tree's members can leave it (POSIX: into process groups and
  // sessions of their own): stops and kills the tree, everything below its
  // members and what it left behind that may be stopped. Does not wait for
  // them to end. Never asked on Windows, where the job holds them all.
  virtual void stop_tree(const ChildTree& tree) = 0;
  // The tree's last handle is about to go (before the reap on POSIX).
  virtual void leaving(const ChildTree& tree) = 0;
  // The child was reaped: its number may be another process's from now on.
  virtual void reaped(const ChildTree& tree) = 0;
};

// Runs `command` to its end; a command with bad environment changes is not
// started. The child runs in a process tree of its own (a process group on
// POSIX, a job object on Windows) with its three standard streams on pipes
// and no other descriptor or handle of ours; `account` is told of its start,
// stops its tree and is told of its end.
//
// Without a time limit the run ends when the child has ended and both of its
// output pipes have reached end of file. With one, the child still running at
// the limit is stopped with its tree (exit_code 1, timed_out); output pipes
// still held open at the limit by what it started are given up after its tree
// was stopped and a short drain. Whatever the child left running in its tree
// is stopped before the run returns, also what it moved into process groups or
// sessions of its own (POSIX: as far as `account` finds it).
Result<Completed> run_captured_process(const Command& command, ChildAccount& account);

}  // namespace platform
