// probe: a small child program for the process tests.
//   probe args A B ...     prints each argument as hex bytes, one per line
//   probe name             prints the name it was given for itself (argv[0];
//                          on Windows the command line's first word)
//   probe cwd              prints its working directory
//   probe exit N           exits with the 32-bit value N
//   probe write N          writes N bytes to stdout and N to stderr, interleaved
//   probe stdin            reads standard input to its end, prints "read N"
//   probe sleep MS         sleeps MS milliseconds, then prints "slept"
//   probe grandchild MS    starts "probe sleep MS" sharing its outputs, prints "hi", exits 0
//   probe abort            ends abnormally (SIGABRT on POSIX)
//   probe close-stdout     closes its standard output, writes "still here" to stderr
//   probe signals          prints its ignored and blocked signal masks (POSIX), or "none"
//   probe env NAME         prints the variable's value, or "<unset>"
//   probe close-outputs MS N  prints "before", closes stdout and stderr, sleeps MS, exits N
//   probe holder MS        as grandchild, the grandchild in a session of its own
//   probe background MS    starts "probe sleep MS" detached from its outputs, prints its pid, exits 0
//   probe ignore-term MS   ignores SIGTERM, then sleeps MS
//   probe fds              prints its open descriptors ("0 1 2"), or "none"
//   probe hold-sandbox DIR RELEASE  makes DIR as a run makes a sandbox, with a
//                          file "inside"; when the file RELEASE exists, ends as
//                          a run ends and exits 0 if nothing was left
//   probe hold FILE MS MODE READY  holds FILE open for MS milliseconds without
//                          sharing deletion (MODE no-delete) or reading
//                          (no-read), making the file READY once it holds it
//   probe scan DIR NAME MS MODE STOP  a scanner: until STOP exists, holds each
//                          new file NAME below DIR as `hold` does for MS
//                          milliseconds, then prints "held N"
//   probe in-job PROGRAM ARGS...  runs PROGRAM in a job of its own that kills on
//                          close and allows no breakaway; then writes "job: N
//                          active" on stderr and exits with PROGRAM's value
//
// Set in the environment, before any command: PROBE_SAY=TEXT writes TEXT and
// a line break on standard output and error; PROBE_SLEEP_MS=N then sleeps N
// milliseconds. So the probe stands in for a tool that says something, or
// takes its time, whatever it is asked.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cleanup/ending.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/standard_streams.hpp"
#include "platform/this_process.hpp"
#include "probe.hpp"
#include "sandbox_names.hpp"

int main() {
  platform::use_binary_stdio();
  const auto arguments = platform::process_arguments();
  if (!arguments) return 70;
  const std::vector<std::string>& args = *arguments;
  if (const auto say = platform::get_env("PROBE_SAY")) {
    std::printf("%s\n", say->c_str());
    std::fprintf(stderr, "%s\n", say->c_str());
    std::fflush(nullptr);
  }
  if (const auto ms = platform::get_env("PROBE_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(*ms)));
  }
  if (args.size() < 2) return 64;
  const std::string& command = args[1];
  const std::string arg = args.size() > 2 ? args[2] : "";
  if (command == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      for (const unsigned char c : args[i]) std::printf("%02x", c);
      std::printf("\n");
    }
    return 0;
  }
  if (command == "cwd") {
    std::printf("%s\n", platform::path_to_utf8(std::filesystem::current_path()).c_str());
    return 0;
  }
  if (command == "name") {
    std::printf("%s\n", args[0].c_str());
    return 0;
  }
  if (command == "exit") {
    std::fflush(stdout);
    std::_Exit(static_cast<int>(static_cast<std::uint32_t>(std::stoul(arg))));
  }
  if (command == "abort") std::abort();
  if (command == "write") {
    std::size_t left = std::stoul(arg);
    const std::string chunk(4096, 'x');
    while (left > 0) {
      const std::size_t n = std::min(left, chunk.size());
      std::fwrite(chunk.data(), 1, n, stdout);
      std::fwrite(chunk.data(), 1, n, stderr);
      left -= n;
    }
    return 0;
  }
  if (command == "stdin") {
    std::size_t n = 0;
    while (std::fgetc(stdin) != EOF) ++n;
    std::printf("read %zu\n", n);
    return 0;
  }
  if (command == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(arg)));
    std::printf("slept\n");
    return 0;
  }
  if (command == "grandchild") {
    if (!start_sleeping_grandchild(args[0], arg)) return 3;
    std::printf("hi\n");
    return 0;
  }
  if (command == "holder") {
    if (!start_sleeping_grandchild(args[0], arg, true)) return 3;
    std::printf("hi\n");
    return 0;
  }
  if (command == "background") {
    const unsigned long pid = start_background_grandchild(args[0], arg);
    if (pid == 0) return 3;
    std::printf("%lu\n", pid);
    return 0;
  }
  if (command == "close-outputs") {
    std::printf("before\n");
    std::fflush(stdout);
    close_output_handles();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(arg)));
    std::_Exit(std::stoi(args.at(3)));
  }
  if (command == "ignore-term") {
    ignore_stop_request();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(arg)));
    return 0;
  }
  if (command == "fds") {
    std::printf("%s\n", open_descriptors().c_str());
    return 0;
  }
  if (command == "hold-sandbox") {
    const auto dir = platform::path_from_utf8(arg);
    const auto release = platform::path_from_utf8(args.at(3));
    const auto made = cleanup::create_live_directory(dir, &handoff_integration::kLeftoverNames);
    if (!made || !*made || !platform::write_file(dir / "inside", "").ok()) return 3;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (!std::filesystem::exists(release, ec) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cleanup::end_everything(std::chrono::milliseconds(0)).empty() ? 0 : 4;
  }
  if (command == "hold" || command == "scan") {
    const std::string& mode_name = args.at(command == "hold" ? 4 : 5);
    if (mode_name != "no-delete" && mode_name != "no-read") return 64;
    const HoldMode mode = mode_name == "no-delete" ? HoldMode::no_delete : HoldMode::no_read;
    if (command == "hold") return hold_file(arg, mode, std::stoul(args.at(3)), args.at(5)) ? 0 : 3;
    const long held = scan_and_hold(arg, args.at(3), mode, std::stoul(args.at(4)), args.at(6));
    if (held < 0) return 3;
    std::printf("held %ld\n", held);
    return 0;
  }
  if (command == "in-job") {
    const long code = run_in_job(std::vector<std::string>(args.begin() + 2, args.end()));
    if (code < 0) return 3;
    std::fflush(stderr);
    std::_Exit(static_cast<int>(code));
  }
  if (command == "close-stdout") {
    // Ends its standard output early, then goes on writing to standard error.
    std::fclose(stdout);
    close_stdout_handle();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fputs("still here\n", stderr);
    return 0;
  }
  if (command == "signals") {
    std::printf("%s\n", signal_state().c_str());
    return 0;
  }
  if (command == "env") {
    const auto value = platform::get_env(arg);
    std::printf("%s\n", value ? value->c_str() : "<unset>");
    return 0;
  }
  return 64;
}
