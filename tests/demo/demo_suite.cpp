// A small suite on the same runner, for testing the runner end to end: cases
// that pass, fail, print, throw, take their time, and one that is ignored.
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/system.hpp"
#include "runner/check.hpp"
#include "runner/run_suite.hpp"

namespace {

using runner::CaseDescriptor;

void passes() {}

void fails_check() { runner::check_eq(1 + 1, 3); }

void prints_then_passes() {
  std::cout << "out line from a passing case\n";
  std::cerr << "err line from a passing case\n";
}

void prints_then_fails() {
  std::cout << "before the failure\n";
  runner::check(false, "the second failure message");
}

void throws_exception() { throw std::runtime_error("plain exception"); }

// Sleeps DEMO_SLOW_MS milliseconds (default 300).
void slow() {
  const auto ms = std::stoul(platform::get_env("DEMO_SLOW_MS").value_or("300"));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ignored_with_reason() {}

constexpr std::string_view kSource = "tests/demo/demo_suite.cpp";

constexpr CaseDescriptor describe(std::string_view name, void (*run)(), std::size_t line, bool ignore = false,
                                  const char* reason = nullptr) {
  return CaseDescriptor{.name = name,
                        .ignore = ignore,
                        .ignore_message = reason,
                        .source_path = kSource,
                        .start_line = line,
                        .start_col = 6,
                        .end_line = line,
                        .end_col = 6 + name.size(),
                        .kind = runner::CaseKind::integration,
                        .run = run};
}

constexpr CaseDescriptor kFailsCheck = describe("fails_check", fails_check, 21);
constexpr CaseDescriptor kIgnored = describe("ignored_with_reason", ignored_with_reason, 40, true, "not today");
constexpr CaseDescriptor kPasses = describe("passes", passes, 19);
constexpr CaseDescriptor kPrintsThenFails = describe("prints_then_fails", prints_then_fails, 28);
constexpr CaseDescriptor kPrintsThenPasses = describe("prints_then_passes", prints_then_passes, 23);
constexpr CaseDescriptor kSlow = describe("slow", slow, 36);
constexpr CaseDescriptor kThrows = describe("throws_exception", throws_exception, 33);

const CaseDescriptor* const kRegistry[] = {&kFailsCheck,       &kIgnored, &kPasses, &kPrintsThenFails,
                                           &kPrintsThenPasses, &kSlow,    &kThrows};

}  // namespace

int main() {
  runner::run_suite(kRegistry, std::size(kRegistry));
  return 0;
}
