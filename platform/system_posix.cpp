// POSIX services: Linux thread ids and names, the executable's path, signal 0 for
// liveness, mkdir with mode 0700, execve for the hand-over.
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/hand_over.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"

extern char** environ;

namespace platform {

const char* const kHomeVariable = "HOME";
const char* const kHandOverVerb = "exec";
const char kPathSeparator = '/';
const bool kIsWindows = false;
const char* const kExecutableSuffix = "";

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

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> get_env_path(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

bool is_executable_file(const std::filesystem::path& path) noexcept {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool set_env(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_env(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

Result<bool> create_directory_exclusive(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return errno_error("mkdir", errno, path.string());
}

Result<std::int32_t> hand_over(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  for (const auto& [name, value] : env) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) return errno_error("setenv", errno, name);
  }
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  ::execve(texts[0].c_str(), argv.data(), environ);
  return errno_error("execve", errno, texts[0]);
}

std::string backtrace_text() {
  std::array<void*, 64> frames{};
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "  " + std::to_string(i) + ": " + (symbols ? symbols.get()[i] : "?") + "\n";
  }
  return out;
}

}  // namespace platform
