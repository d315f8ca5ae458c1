// The scheduler driven directly, with a writer that records what it is told.
#include "schedule.hpp"

#include "runner/check.hpp"
#include "text_checks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Flattens the scheduler's calls into one ordered list of strings, so a test can compare a whole
// run with a single equality. Only start, long-running and result calls are recorded; the other
// overrides are empty because the interface needs them. The list has no lock, so the tests count
// on calls arriving one at a time.
class RecordingWriter final : public runner::ReportWriter {
 public:
  std::vector<std::string> events;
  void listing_start() override {}
  void case_listed(const runner::TestEntry&) override {}
  void listing_end(const runner::RunTally&) override {}
  void run_start(std::size_t, std::optional<std::uint64_t>) override {}
  void case_start(const runner::TestEntry& e) override { events.push_back("start " + std::string(e.desc->name)); }
  void case_timeout(const runner::TestEntry& e) override { events.push_back("long " + std::string(e.desc->name)); }
  void case_result(const runner::ResultEvent& r) override {
    events.push_back("result " + std::string(r.record.entry.desc->name));
  }
  void run_end(const runner::RunTally& /*t*/) override {}
  void run_interrupted(const runner::RunTally& /*t*/) override {}
};

// The length matters to two tests: 400 ms is well past their 100 ms warning threshold, and shorter
// than the 500 ms that the fail-fast test waits at its end.
void sleeps_400ms() { std::this_thread::sleep_for(400ms); }
void quick() {}
void fails() { runner::check(false, "no"); }

const runner::CaseDescriptor kSlow{.name = "slow", .run = sleeps_400ms};
const runner::CaseDescriptor kQuick{.name = "quick", .run = quick};
const runner::CaseDescriptor kFails{.name = "fails", .run = fails};
const runner::CaseDescriptor kIgnored{.name = "ignored", .ignore = true, .run = quick};

// Each entry points at its descriptor rather than holding a copy, so descriptors must outlive the
// run, as the constants above do.
std::vector<runner::TestEntry> entries(std::initializer_list<const runner::CaseDescriptor*> ds) {
  std::vector<runner::TestEntry> out;
  for (const auto* d : ds) out.push_back({d, d->ignore});
  return out;
}

TEST(Schedule, WarnsOnceAboutALongRunningCaseWhenConcurrent) {
  RecordingWriter w;
  runner::RunTally tally;
  runner::ScheduleSettings s;
  s.concurrency = 2;
  // Falls between the two cases: the quick one has its result long before 100 ms, the slow one
  // still sleeps until 400 ms, hence "long slow" between the two results.
  s.long_running_after = 100ms;
  runner::run_entries(entries({&kSlow, &kQuick}), s, w, tally);
  EXPECT_EQ(w.events,
            (std::vector<std::string>{"start slow", "start quick", "result quick", "long slow", "result slow"}));
  EXPECT_EQ(tally.passed, 2U);
}

TEST(Schedule, OneThreadNeverWarnsAndKeepsOrder) {
  RecordingWriter w;
  runner::RunTally tally;
  runner::ScheduleSettings s;
  s.long_running_after = 100ms;
  // The slow case passes the 100 ms threshold here too, yet no "long" event is expected. The
  // ignored case still gets a start and a result.
  runner::run_entries(entries({&kSlow, &kIgnored, &kQuick}), s, w, tally);
  EXPECT_EQ(w.events, (std::vector<std::string>{"start slow", "result slow", "start ignored", "result ignored",
                                                "start quick", "result quick"}));
  EXPECT_EQ(tally.ignored, 1U);
}

TEST(Schedule, FailFastAbandonsRunningCases) {
  RecordingWriter w;
  runner::RunTally tally;
  runner::ScheduleSettings s;
  s.concurrency = 2;
  s.fail_fast = true;
  runner::run_entries(entries({&kSlow, &kFails, &kQuick}), s, w, tally);
  // The first two cases take both places. The failure comes while "slow" sleeps, so "slow" gets no
  // result and "quick" never starts.
  EXPECT_EQ(w.events, (std::vector<std::string>{"start slow", "start fails", "result fails"}));
  EXPECT_EQ(tally.failed, 1U);
  EXPECT_EQ(tally.passed, 0U);
  std::this_thread::sleep_for(500ms);  // let the abandoned case end before its descriptor goes
}

TEST(Schedule, RunCasesOffReportsEveryCaseIgnored) {
  RecordingWriter w;
  runner::RunTally tally;
  runner::ScheduleSettings s;
  s.run_cases = false;
  // Neither descriptor is marked ignored, and the first would fail if its body ran, so zero
  // failures shows that it did not.
  runner::run_entries(entries({&kFails, &kQuick}), s, w, tally);
  EXPECT_EQ(tally.ignored, 2U);
  EXPECT_EQ(tally.failed, 0U);
}

TEST(Schedule, RecordsFailuresWithTheirOutput) {
  RecordingWriter w;
  runner::RunTally tally;
  runner::run_entries(entries({&kFails}), runner::ScheduleSettings{}, w, tally);
  // Asserted, not just expected, because the next lines index the first element.
  ASSERT_EQ(tally.failures.size(), 1U);
  EXPECT_CONTAINS(tally.failures[0].output, "panicked at");
  EXPECT_CONTAINS(tally.failures[0].output, "\nno\n");
}

}  // namespace
