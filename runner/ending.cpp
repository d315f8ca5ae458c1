#include "ending.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "platform/cleanup.hpp"
#include "platform/interrupt.hpp"
#include "platform/paths.hpp"

namespace runner {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<std::size_t> g_running{0};

}  // namespace

void release_everything(std::chrono::milliseconds grace) noexcept {
  for (const auto& left : platform::end_everything(grace)) {
    std::fprintf(stderr, "warning: failed to remove temporary directory %s\n",
                 platform::path_to_utf8(left.path).c_str());
    // Removal never goes into another file system: say where one stopped it.
    for (const auto& stays : left.left) {
      if (stays.mount_point) {
        std::fprintf(stderr, "  left: another file system is mounted at %s\n",
                     platform::path_to_utf8(stays.path).c_str());
      }
    }
  }
  std::fflush(stderr);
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

void handle_interruptions() {
  try {
    platform::handle_interruptions([](const platform::Interruption& interruption) {
      g_interrupted = true;
      const std::size_t stopped = g_running.load();
      release_everything();
      std::fprintf(stderr, "error: interrupted by %s, %zu running %s stopped\n", interruption.name.c_str(), stopped,
                   stopped == 1 ? "test" : "tests");
      std::fflush(nullptr);
    });
  } catch (const std::system_error& e) {
    // A process or memory limit: nothing has started yet, so nothing is left.
    std::cerr << "error: failed to start the thread that handles interruptions: " << e.what() << '\n';
    end_process(101);
  }
}

bool interrupted() noexcept { return g_interrupted.load(); }

void set_running_cases(std::size_t count) noexcept { g_running = count; }

}  // namespace runner
