#pragma once
// The steps that run_captured_process is made of, one implementation per
// platform with the same signatures: start a child with three fresh pipes,
// wait for its end while its input is fed and its outputs drained, drain to
// end of file, stop its whole tree, and reap it.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/process.hpp"
#include "platform/result.hpp"

namespace platform::child {

using Clock = std::chrono::steady_clock;
// The moment a wait gives up; none: it waits without end.
using Deadline = std::optional<Clock::time_point>;

// A started child, its pipes and what it has written so far.
struct Child;
struct ChildDeleter {
  // A child not yet reaped is stopped and reaped, so none outlives its owner.
  void operator()(Child* child) const noexcept;
};
using ChildPtr = std::unique_ptr<Child, ChildDeleter>;

// Starts `command` in a process tree of its own (process group / job object)
// with its three standard streams on new pipes and no other descriptor, and
// tells `account` of it (process.hpp says when). The command and the account
// must stay alive as long as the child: its input is read from the command,
// and the account is told of its stop and its end.
Result<ChildPtr> start(const Command& command, ChildAccount& account);

// Waits until the child has ended or `until` passes, feeding its input and
// draining its outputs meanwhile. true: the child has ended (it is not reaped).
bool wait_exit(Child& child, Deadline until);

// Drains both outputs until each reaches end of file or `until` passes.
// true: both reached end of file.
bool drain(Child& child, Deadline until);

// Stops the child and everything in its tree, forcibly: on Windows its job;
// on POSIX what the account stops of it (ChildAccount::stop_tree), or, where
// that fails, its process group and the child. Does not wait for them to end.
void stop_tree(Child& child);

// Reaps an ended child: its exit value read as a signed number, or the
// error of the wait. Everything it wrote is moved into `out` and `err`.
// A child is reaped once; a second call is an error and waits for nothing.
Result<std::int32_t> reap(Child& child, std::string& out, std::string& err);

// A child's three pipes (its input, output and error), each from
// `make_pipe`; the first that cannot be made is the error.
template <class MakePipe>
auto make_three_pipes(MakePipe make_pipe) -> Result<std::array<std::remove_cvref_t<decltype(*make_pipe())>, 3>> {
  std::array<std::remove_cvref_t<decltype(*make_pipe())>, 3> pipes;
  for (auto& pipe : pipes) {
    auto made = make_pipe();
    if (!made) return made.error();
    pipe = std::move(*made);
  }
  return pipes;
}

// Frees a reaped child (ChildDeleter stops and reaps it first).
void destroy(Child* child) noexcept;

}  // namespace platform::child
