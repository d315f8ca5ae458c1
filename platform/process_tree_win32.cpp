// Windows: a tool's tree is its job object, which ends it whole, and nothing
// of it becomes a child of this process; there is no tree to walk and no
// orphan to find, stop or collect.
#include "platform/process_tree.hpp"

#include <utility>

namespace platform {

std::optional<ProcessStat> read_stat(ProcessId) { return std::nullopt; }

std::vector<ProcessId> children_of(ProcessId) { return {}; }
std::vector<ProcessId> adopted_children(ProcessId) { return {}; }

ProcessId own_process_group() noexcept { return 0; }

void signal_group(ProcessId, ProcessSignal) noexcept {}

HeldProcess::HeldProcess(HeldProcess&& other) noexcept
    : pid_(other.pid_), descriptor_(std::exchange(other.descriptor_, -1)), stat_(other.stat_) {}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
  pid_ = other.pid_;
  descriptor_ = std::exchange(other.descriptor_, -1);
  stat_ = other.stat_;
  return *this;
}

HeldProcess::~HeldProcess() = default;

std::optional<HeldProcess> HeldProcess::hold_child(ProcessId, ProcessId) { return std::nullopt; }

bool HeldProcess::signal(ProcessSignal) const { return false; }

bool HeldProcess::ended() const { return true; }

bool HeldProcess::stopped_or_ended() const { return true; }

bool adopts_orphans() noexcept { return false; }

ChildEnd wait_for_a_child_end() noexcept { return {}; }

bool ended_uncollected(ProcessId) noexcept { return false; }

void collect_if_ended(ProcessId) noexcept {}

}  // namespace platform
