// Threads on Linux: the affinity mask for the processors, pthread_setname_np
// for names, gettid for ids.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

#include "platform/threads.hpp"

namespace platform {

unsigned available_parallelism() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1U;
}

void set_current_thread_name(std::string_view name) noexcept {
  // The kernel keeps at most 15 bytes of a thread's name.
  std::array<char, 16> shortened{};
  name.copy(shortened.data(), shortened.size() - 1);
  ::pthread_setname_np(::pthread_self(), shortened.data());
}

std::uint64_t current_thread_id() noexcept { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

}  // namespace platform
