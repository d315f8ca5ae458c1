// This process on POSIX: getpid, signal 0 for liveness, /proc/self/exe (or
// the auxiliary vector) for the executable, and main's own arguments.
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/this_process.hpp"

namespace platform {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

bool process_alive(std::uint32_t pid) noexcept {
  if (pid == 0) return false;
  // Signal 0 checks existence only; EPERM means it exists but is not ours.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return path;
  // Without /proc: the path that execve was given, which the kernel leaves in
  // the auxiliary vector; relative to the working directory of the start,
  // which this process has not left. Links are resolved as /proc does.
  const auto* given = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (given == nullptr) return errno_error("readlink", ec.value(), "/proc/self/exe");
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given, nullptr), &std::free);
  if (!resolved) return errno_error("realpath", errno, given);
  return std::filesystem::path(resolved.get());
}

namespace {

// main's own arguments, kept before main runs: glibc hands argc, argv and
// envp to every function of .init_array. Plain pointers, constant-initialised,
// so no later initialisation can overwrite them.
int g_argc = 0;
char** g_argv = nullptr;

void keep_arguments(int argc, char** argv, char** /*envp*/) {
  g_argc = argc;
  g_argv = argv;
}

[[gnu::section(".init_array"), gnu::used]] void (*const g_keep_arguments)(int, char**, char**) = keep_arguments;

}  // namespace

Result<std::vector<std::string>> process_arguments() {
  std::vector<std::string> args;
  if (g_argv != nullptr) {
    for (int i = 0; i < g_argc && g_argv[i] != nullptr; ++i) args.emplace_back(g_argv[i]);
    return args;
  }
  // A C runtime that passed nothing: the kernel's copy, NUL-separated.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return Error{"open", ENOENT, "the command line is neither passed in nor readable at /proc/self/cmdline"};
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace platform
