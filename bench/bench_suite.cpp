// A suite of 1,000 empty cases on our runner: what the runner itself costs per
// case. The same program gives the baselines, so that both sides of a
// comparison start the same way and write to the same sink: --bare-loop
// creates and joins 1,000 threads, one at a time; --required-loop adds what
// the report rules require at one thread (each thread named after its case,
// "test {name} ... " and "ok" written and flushed around it).
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "platform/system.hpp"
#include "runner/run_suite.hpp"

namespace {

constexpr std::size_t kCases = 1000;

void empty_case() {}

struct Registry {
  std::array<std::string, kCases> names;
  std::array<runner::CaseDescriptor, kCases> descriptors;
  std::array<const runner::CaseDescriptor*, kCases> table{};
  Registry() {
    for (std::size_t i = 0; i < kCases; ++i) {
      names[i] = "case_" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i);
      descriptors[i] = runner::CaseDescriptor{.name = names[i], .run = empty_case};
      table[i] = &descriptors[i];
    }
  }
};

// What the rules require of each case at one thread, and nothing else: the
// pretty report's two flushed writes around a new thread named after the case.
void required_loop(const Registry& registry) {
  for (const std::string& name : registry.names) {
    std::printf("test %s ... ", name.c_str());
    std::fflush(stdout);
    std::thread([&name] {
      platform::set_current_thread_name(name);
      empty_case();
    }).join();
    std::printf("ok\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const Registry registry;
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode == "--bare-loop") {
    for (std::size_t i = 0; i < kCases; ++i) std::thread(empty_case).join();
    return 0;
  }
  if (mode == "--required-loop") {
    required_loop(registry);
    return 0;
  }
  runner::run_suite(registry.table.data(), kCases);
  return 0;
}
