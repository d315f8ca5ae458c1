// A suite of 1,000 empty cases on our runner: what the runner itself costs per
// case. With --bare-loop the same program does the least that a case needs
// instead: create and join 1,000 threads, one at a time, and ends; so both
// sides of the comparison start the same way and write to the same sink.
#include <array>
#include <string>
#include <string_view>
#include <thread>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--bare-loop") {
    for (std::size_t i = 0; i < kCases; ++i) std::thread(empty_case).join();
    return 0;
  }
  static const Registry registry;
  runner::run_suite(registry.table.data(), kCases);
  return 0;
}
