// Running a child to its end, the same on every platform: the platform files
// supply the steps (child.hpp), this file puts them in order.
#include <cerrno>

#include "child.hpp"
#include "platform/process.hpp"

namespace platform {

namespace {

// After the child's tree was stopped, what is still in its pipes is read for
// at most this long: a holder outside the tree must not keep the run.
constexpr std::chrono::milliseconds kDrainAfterStop{500};

}  // namespace

Status check_environment(const Command& command) {
  const auto bad_name = [](const std::string& name) {
    return name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos;
  };
  for (const auto& [name, value] : command.env) {
    if (bad_name(name) || value.find('\0') != std::string::npos) {
      return Error{"environment", EINVAL, "not a valid variable for a child: " + name.substr(0, name.find('\0')),
                   ErrorKind::invalid_argument};
    }
  }
  for (const auto& name : command.env_remove) {
    if (bad_name(name)) {
      return Error{"environment", EINVAL, "not a valid variable name to remove: " + name.substr(0, name.find('\0')),
                   ErrorKind::invalid_argument};
    }
  }
  return ok_status();
}

Result<Completed> run_captured_process(const Command& command, ChildAccount& account) {
  if (auto valid = check_environment(command); !valid) return valid.error();
  auto started = child::start(command, account);
  if (!started) return started.error();
  child::Child& running = **started;

  child::Deadline deadline;
  if (command.time_limit) deadline = child::Clock::now() + *command.time_limit;
  Completed result;
  // The limit bounds the wait for the child itself, whether or not its
  // outputs are still open.
  if (!child::wait_exit(running, deadline)) {
    child::stop_tree(running);
    result.timed_out = true;
    child::wait_exit(running, std::nullopt);
  }
  // Without a limit, whatever holds the outputs keeps the run waiting; with
  // one, only until the limit.
  if (!child::drain(running, deadline)) {
    child::stop_tree(running);
    child::drain(running, child::Clock::now() + kDrainAfterStop);
  }
  // Nothing the child left behind in its tree outlives the run.
  child::stop_tree(running);
  auto code = child::reap(running, result.out, result.err);
  if (!code) return code.error();
  result.exit_code = result.timed_out ? 1 : *code;
  return result;
}

}  // namespace platform
