#pragma once
// This process as the system knows it: its id, its executable and its
// arguments; and whether another process is still alive.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// This process's id.
std::uint32_t current_process_id() noexcept;

// Whether a process with this id exists and has not ended.
bool process_alive(std::uint32_t pid) noexcept;

// The path of the running executable.
Result<std::filesystem::path> current_executable();

// The process's command-line arguments as UTF-8, the program first, as the
// operating system started the process (POSIX: as the C runtime handed them
// over, whether or not /proc is mounted). An Error when they cannot be had.
Result<std::vector<std::string>> process_arguments();

}  // namespace platform
