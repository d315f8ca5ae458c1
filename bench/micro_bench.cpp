// Micro benchmarks of the hot pure functions, each beside a plain baseline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "handoff/path_compare.hpp"
#include "platform/utf8.hpp"
#include "runner/escape.hpp"

namespace {

// Typical captured output: failure reports and tool markers, 1 MiB.
std::string sample_output(bool with_invalid) {
  std::string line = "thread 'trampoline_forwards_to_new_binary' (4242) panicked at cases.cpp:145:3:\n";
  // Hex escapes take in every hex digit that follows, so a character such as a space or the line
  // feed has to end each one.
  line += "HANDOFF: trampoline -> /tmp/.tmpAbCdEf/quib \xE2\x80\x94 caf\xC3\xA9\n";
  // 0xFF and 0xFE occur in no valid UTF-8, so each repeated block then needs repair.
  if (with_invalid) line += "bad \xFF\xFE bytes\n";
  // Whole blocks are appended, so no multibyte character is cut: 7,885 blocks of 133 bytes make
  // 1,048,705 bytes, slightly over 1 MiB.
  std::string out;
  while (out.size() < (1U << 20)) out += line;
  return out;
}

void BM_PlainCopy(benchmark::State& state) {
  const std::string in = sample_output(false);
  for (auto _ : state) {
    // The allocation and zero fill are inside the timed loop, so the baseline costs more than the
    // memcpy alone.
    std::string copy(in.size(), '\0');
    std::memcpy(copy.data(), in.data(), in.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_PlainCopy);

// On valid input the check can't stop early at a bad byte.
void BM_Utf8CheckValid(benchmark::State& state) {
  const std::string in = sample_output(false);
  for (auto _ : state) benchmark::DoNotOptimize(platform::is_valid_utf8(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Utf8CheckValid);

void BM_Utf8RepairInvalid(benchmark::State& state) {
  const std::string in = sample_output(true);
  for (auto _ : state) benchmark::DoNotOptimize(platform::to_valid_utf8(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Utf8RepairInvalid);

// Line feeds, two per block, are the only characters here that JSON requires to be escaped.
void BM_JsonEscape(benchmark::State& state) {
  const std::string in = sample_output(false);
  for (auto _ : state) benchmark::DoNotOptimize(runner::json_escape(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_JsonEscape);

void BM_JunitCdata(benchmark::State& state) {
  const std::string in = sample_output(false);
  for (auto _ : state) benchmark::DoNotOptimize(runner::junit_cdata(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_JunitCdata);

// Both arguments are the same string, so the spellings match byte for byte.
void BM_WindowsPathsEqualLiteral(benchmark::State& state) {
  const std::string a = "C:\\Users\\dev\\AppData\\Local\\Temp\\.tmpAbCdEf\\install\\quib.exe";
  for (auto _ : state) benchmark::DoNotOptimize(handoff::windows_paths_equal(a, a));
}
BENCHMARK(BM_WindowsPathsEqualLiteral);

void BM_WindowsPathsEqualByComponents(benchmark::State& state) {
  const std::string a = "C:\\Users\\dev\\AppData\\Local\\Temp\\.tmpAbCdEf\\install\\quib.exe";
  // Drive letter case, separators and the extra "." component differ, so comparing bytes can't
  // show equality.
  const std::string b = "c:/Users/dev/AppData/Local/Temp/.tmpAbCdEf/install/./quib.exe";
  for (auto _ : state) benchmark::DoNotOptimize(handoff::windows_paths_equal(a, b));
}
BENCHMARK(BM_WindowsPathsEqualByComponents);

}  // namespace

// Defines main, so it must stay outside the unnamed namespace; it runs what the BENCHMARK lines
// registered during static initialization.
BENCHMARK_MAIN();
