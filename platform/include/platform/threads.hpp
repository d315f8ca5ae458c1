#pragma once
// Threads: how many can run at once, and the calling thread's name and id.

#include <cstdint>
#include <string_view>

namespace platform {

// Number of processors this process may run on; 1 when it cannot be told.
unsigned available_parallelism() noexcept;

// Names the calling thread for debuggers and system tools (best effort).
void set_current_thread_name(std::string_view name) noexcept;

// The operating system's numeric id of the calling thread.
std::uint64_t current_thread_id() noexcept;

}  // namespace platform
