// A small suite on the same runner, for testing the runner end to end: cases
// that pass, fail, print, throw, take their time, and one that is ignored.
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/environment.hpp"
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

// Output that every report format must carry safely: an escape sequence, a
// NUL, invalid UTF-8, the end of a CDATA section and a processing-instruction start.
void prints_awkward_bytes() {
  std::cout << "\x1b[31mred\x1b[0m " << std::string("nul\0byte", 8) << " bad\xff\xfe ]]> <?pi\r\n";
  runner::check(false, "awkward output above");
}

// A failure while a failure travels: a destructor throws during unwinding,
// which ends the process at once. Ignored, so that only a run asking for it
// ends that way.
struct ThrowsWhileUnwinding {
  ThrowsWhileUnwinding() = default;
  ThrowsWhileUnwinding(const ThrowsWhileUnwinding&) = delete;
  ThrowsWhileUnwinding& operator=(const ThrowsWhileUnwinding&) = delete;
  ~ThrowsWhileUnwinding() noexcept(false) {
    if (std::uncaught_exceptions() > 0) throw std::runtime_error("second failure");
  }
};

void double_failure() {
  const ThrowsWhileUnwinding guard;
  std::cout << "output before the double failure\n";
  runner::check(false, "first failure");
}

void throws_exception() { throw std::runtime_error("plain exception"); }

// Sleeps DEMO_SLOW_MS milliseconds (default 300).
void slow() {
  const auto ms = std::stoul(platform::get_env("DEMO_SLOW_MS").value_or("300"));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ignored_with_reason() {}

constexpr std::string_view kSource = "tests/demo/demo_suite.cpp";

// The demo's cases carry no source position: nothing reads it.
constexpr CaseDescriptor describe(std::string_view name, void (*run)(), bool ignore = false,
                                  const char* reason = nullptr) {
  return CaseDescriptor{.name = name,
                        .ignore = ignore,
                        .ignore_message = reason,
                        .source_path = kSource,
                        .kind = runner::CaseKind::integration,
                        .run = run};
}

constexpr CaseDescriptor kDouble = describe("double_failure", double_failure, true, "ends the process");
constexpr CaseDescriptor kFailsCheck = describe("fails_check", fails_check);
constexpr CaseDescriptor kIgnored = describe("ignored_with_reason", ignored_with_reason, true, "not today");
constexpr CaseDescriptor kAwkward = describe("prints_awkward_bytes", prints_awkward_bytes);
constexpr CaseDescriptor kPasses = describe("passes", passes);
constexpr CaseDescriptor kPrintsThenFails = describe("prints_then_fails", prints_then_fails);
constexpr CaseDescriptor kPrintsThenPasses = describe("prints_then_passes", prints_then_passes);
constexpr CaseDescriptor kSlow = describe("slow", slow);
constexpr CaseDescriptor kThrows = describe("throws_exception", throws_exception);

const CaseDescriptor* const kRegistry[] = {&kDouble,          &kFailsCheck,       &kIgnored, &kPasses, &kAwkward,
                                           &kPrintsThenFails, &kPrintsThenPasses, &kSlow,    &kThrows};

}  // namespace

int main() {
  runner::run_suite(kRegistry, std::size(kRegistry));
  return 0;
}
