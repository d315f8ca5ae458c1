#include "ending.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "capture.hpp"
#include "cleanup/ending.hpp"
#include "platform/interrupt.hpp"
#include "platform/paths.hpp"
#include "platform/standard_streams.hpp"

namespace runner {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<std::size_t> g_running{0};
std::function<void()> g_interruption_report;  // under report_lock()

// The failures recorded so far, when the report can be had within a second.
void write_interruption_report() noexcept {
  std::unique_lock lock(report_lock(), std::defer_lock);
  if (!lock.try_lock_for(std::chrono::seconds(1)) || !g_interruption_report) return;
  try {
    g_interruption_report();
    std::cout.flush();
  } catch (...) {
    // A report that cannot be written leaves the interruption line to say it all.
  }
}

void write_error_text(std::string_view text) noexcept {
  (void)platform::write_standard(platform::StandardStream::error, text);
}

// The streams may be broken (that can be why the run ends); nothing more is
// reported about them here.
void flush_streams() noexcept {
  try {
    std::cout.exceptions(std::ios::goodbit);
    std::cout.flush();
    std::cerr.flush();
  } catch (...) {
  }
  std::fflush(nullptr);
}

void write_error(const RunError& error) {
  if (error.form == RunError::Form::error_line) {
    // Standard error is tied to standard output, which may be what failed.
    std::cout.exceptions(std::ios::goodbit);
    std::cerr << "error: " << error.message << '\n';
  } else {
    capture::set_thread_case_name("main");
    std::cout.flush();
    capture::write_failure_report(error.message, place_text(error.place));
  }
}

// A case that fails while a failure is already travelling ends the process;
// its captured output so far is saved on standard output first.
[[noreturn]] void on_terminate() {
  capture::write_thread_capture_to_standard_output();
  write_error_text(fmt::format("thread '{}' failed while handling a failure; aborting\n", capture::thread_case_name()));
  platform::flush_standard(platform::StandardStream::error);
  // This thread's own sandboxes are never released by their owner: the wait
  // is short, then they are removed from here.
  release_everything(std::chrono::milliseconds(200));
  std::abort();
}

}  // namespace

void release_everything(std::chrono::milliseconds grace) noexcept {
  for (const auto& left : cleanup::end_everything(grace)) {
    std::string warning = "warning: failed to remove temporary directory " + platform::path_to_utf8(left.path) + "\n";
    // Removal never goes into another file system: say where one stopped it,
    // and what else stays and why (a file that another program holds open).
    for (const auto& stays : left.left) {
      warning += stays.mount_point
                     ? "  left: another file system is mounted at " + platform::path_to_utf8(stays.path) + "\n"
                     : "  left: " + platform::path_to_utf8(stays.path) + ": " + stays.error.describe() + "\n";
    }
    write_error_text(warning);
  }
  platform::flush_standard(platform::StandardStream::error);
}

void end_run(const RunEnd& end) noexcept {
  int status = 101;
  if (const auto* error = std::get_if<RunError>(&end)) {
    try {
      write_error(*error);
    } catch (...) {
    }
  } else {
    status = std::get<int>(end);
  }
  // Abandoned case threads keep running; nothing may wait for them or tear
  // down the objects they use.
  flush_streams();
  release_everything();
  std::_Exit(status);
}

void install_terminate_hook() { std::set_terminate(on_terminate); }

std::optional<RunError> handle_interruptions() {
  try {
    platform::handle_interruptions([](const platform::Interruption& interruption) {
      g_interrupted = true;
      const std::size_t stopped = g_running.load();
      release_everything();
      write_interruption_report();
      write_error_text(fmt::format("error: interrupted by {}, {} running {} stopped\n", interruption.name, stopped,
                                   stopped == 1 ? "test" : "tests"));
      std::fflush(nullptr);
      platform::end_as_interrupted(interruption);
    });
  } catch (const std::system_error& e) {
    // A process or memory limit: nothing has started yet, so nothing is left.
    return error_line(std::string("failed to start the thread that handles interruptions: ") + e.what());
  }
  return std::nullopt;
}

void set_interruption_report(std::function<void()> write) {
  const std::lock_guard lock(report_lock());
  g_interruption_report = std::move(write);
}

std::timed_mutex& report_lock() {
  static std::timed_mutex lock;
  return lock;
}

bool interrupted() noexcept { return g_interrupted.load(); }

void await_interrupted_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void set_running_cases(std::size_t count) noexcept { g_running = count; }

}  // namespace runner
