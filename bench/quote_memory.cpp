// Peak memory of a failing case whose failure text quotes 256 MiB of tool
// output, against the bytes quoted: the output itself is one copy, the
// failure text moved into the case's captured output the second.
// Prints one row of the ratios table.
#include <sys/resource.h>

#include <string>

#include <fmt/format.h>

#include "runner/check.hpp"
#include "schedule.hpp"

namespace {

constexpr std::size_t kQuoted = 256U << 20;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void quoting_case() {
  const std::string tool_output(kQuoted, 'x');  // what run_captured would hold
  runner::check(tool_output.empty(), runner::failure_text("expected no output, got: {}", tool_output));
}

}  // namespace

int main() {
  const runner::CaseDescriptor descriptor{.name = "quotes_its_output", .run = quoting_case};
  const runner::TestEntry entry{&descriptor, false};
  const long before = peak_rss_kib();
  const runner::CaseRecord record = runner::run_case(entry, true, std::nullopt);
  const long after = peak_rss_kib();
  if (record.output.size() < kQuoted) return 1;
  const double copies = static_cast<double>(after - before) * 1024.0 / static_cast<double>(kQuoted);
  fmt::print("{:<34} {:>12.3f} {:>12.3f} {:<6} {:>7.3f}  {:<10} {}\n", "peak memory of a 256 MiB quote", copies, 1.0,
             "x", copies, "<= 2.20", copies <= 2.20 ? "met" : "NOT MET");
  return 0;
}
