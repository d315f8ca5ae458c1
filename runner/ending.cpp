#include "ending.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "capture.hpp"
#include "platform/cleanup.hpp"
#include "platform/interrupt.hpp"
#include "platform/paths.hpp"
#include "platform/standard_streams.hpp"

namespace runner {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<std::size_t> g_running{0};

void write_error_text(std::string_view text) noexcept {
  (void)platform::write_standard(platform::StandardStream::error, text);
}

}  // namespace

void release_everything(std::chrono::milliseconds grace) noexcept {
  for (const auto& left : platform::end_everything(grace)) {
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

void end_process(int status) noexcept {
  // The streams may be broken (that can be why the run ends); nothing more
  // is reported about them here.
  try {
    std::cout.exceptions(std::ios::goodbit);
    std::cout.flush();
    std::cerr.flush();
  } catch (...) {
  }
  std::fflush(nullptr);
  release_everything();
  std::_Exit(status);
}

RunError error_line(std::string message) {
  return RunError{RunError::Form::error_line, std::move(message), SourcePlace::current()};
}

RunError failure_report(std::string message, SourcePlace place) {
  return RunError{RunError::Form::failure_report, std::move(message), place};
}

void stop_run(const RunError& error) {
  if (error.form == RunError::Form::error_line) {
    // Standard error is tied to standard output, which may be what failed.
    std::cout.exceptions(std::ios::goodbit);
    std::cerr << "error: " << error.message << '\n';
  } else {
    capture::set_thread_case_name("main");
    std::cout.flush();
    capture::write_failure_report(error.message, place_text(error.place));
  }
  // Abandoned case threads keep running; nothing may wait for them or tear
  // down the objects they use.
  end_process(101);
}

void handle_interruptions() {
  try {
    platform::handle_interruptions([](const platform::Interruption& interruption) {
      g_interrupted = true;
      const std::size_t stopped = g_running.load();
      release_everything();
      write_error_text(fmt::format("error: interrupted by {}, {} running {} stopped\n", interruption.name, stopped,
                                   stopped == 1 ? "test" : "tests"));
      std::fflush(nullptr);
    });
  } catch (const std::system_error& e) {
    // A process or memory limit: nothing has started yet, so nothing is left.
    stop_run(error_line(std::string("failed to start the thread that handles interruptions: ") + e.what()));
  }
}

bool interrupted() noexcept { return g_interrupted.load(); }

void set_running_cases(std::size_t count) noexcept { g_running = count; }

}  // namespace runner
