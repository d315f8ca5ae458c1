#include "schedule.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "capture.hpp"
#include "ending.hpp"
#include "platform/threads.hpp"
#include "runner/check.hpp"

namespace runner {

namespace {

using Clock = std::chrono::steady_clock;

// Finished cases, in the order they finish. Shared with the case threads,
// which may outlive the run when fail fast abandons them.
class ResultQueue {
 public:
  void push(std::size_t index, CaseRecord record) {
    {
      const std::lock_guard lock(mutex_);
      done_.emplace_back(index, std::move(record));
    }
    ready_.notify_one();
  }
  // Waits until a result is there or `deadline` passes.
  std::optional<std::pair<std::size_t, CaseRecord>> pop(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto has_result = [this] { return !done_.empty(); };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, has_result)) return std::nullopt;
    } else {
      ready_.wait(lock, has_result);
    }
    auto result = std::move(done_.front());
    done_.pop_front();
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<std::size_t, CaseRecord>> done_;
};

struct Running {
  std::thread thread;  // not joinable when the case ran on the scheduling thread
  Clock::time_point started;
  bool warned = false;
};

void record(CaseRecord rec, ReportWriter& writer, RunTally& tally) {
  if (rec.outcome == CaseOutcome::FailedWithNote) rec.output += "note: " + rec.note + "\n";
  const std::lock_guard lock(report_lock());
  writer.case_result(ResultEvent{rec, tally});
  tally.add(std::move(rec));
}

// While a run goes on, an interruption reports its failures so far.
class InterruptionReport {
 public:
  InterruptionReport(ReportWriter& writer, const RunTally& tally) {
    set_interruption_report([&writer, &tally] { writer.run_interrupted(tally); });
  }
  ~InterruptionReport() { set_interruption_report(nullptr); }
  InterruptionReport(const InterruptionReport&) = delete;
  InterruptionReport& operator=(const InterruptionReport&) = delete;
};

}  // namespace

CaseRecord run_case(const TestEntry& entry, bool capture, const std::optional<TimeOptions>& time) {
  capture::install();  // once per process; a no-op after the first call
  capture::set_thread_case_name(entry.desc->name);
  platform::set_current_thread_name(entry.desc->name);
  CaseRecord rec{entry, CaseOutcome::Ok, {}, std::nullopt, {}};
  const auto start = Clock::now();
  capture::CaptureBuffer output;
  {
    const capture::ScopedSink sink(capture ? &output : nullptr);
    try {
      entry.desc->run();
    } catch (const CaseFailure& failure) {
      rec.outcome = CaseOutcome::Failed;  // the check wrote its report already
      rec.failure = failure.first_line;
    } catch (const std::exception& e) {
      rec.outcome = CaseOutcome::Failed;
      const std::string message = std::string("uncaught exception: ") + e.what();
      rec.failure = first_line_of(message);
      capture::write_failure_report(message, place_text(SourcePlace::current()));
    } catch (...) {
      rec.outcome = CaseOutcome::Failed;
      rec.failure = "uncaught exception of unknown type";
      capture::write_failure_report(rec.failure, place_text(SourcePlace::current()));
    }
  }
  const auto elapsed = Clock::now() - start;
  rec.output = output.take();
  capture::set_thread_case_name("main");
  if (time) {
    rec.time = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    if (time->enforce && rec.outcome == CaseOutcome::Ok && elapsed >= time->for_kind(entry.desc->kind).critical) {
      rec.outcome = CaseOutcome::TimeLimitFailed;
    }
  }
  return rec;
}

namespace {

// The cases running on threads of their own. Whatever way the scheduler is
// left, those still running are let go, never joined or destroyed joinable.
class RunningCases {
 public:
  RunningCases() = default;
  RunningCases(const RunningCases&) = delete;
  RunningCases& operator=(const RunningCases&) = delete;
  ~RunningCases() {
    for (auto& [index, r] : slots_) {
      if (r.thread.joinable()) r.thread.detach();
    }
  }
  [[nodiscard]] std::size_t size() const { return slots_.size(); }
  [[nodiscard]] bool empty() const { return slots_.empty(); }
  void add(std::size_t index, Running slot) {
    slots_.emplace(index, std::move(slot));
    set_running_cases(slots_.size());
  }
  // Waits for the thread of the only running case to end; its result is
  // in the queue then.
  void join_the_one() {
    auto& thread = slots_.begin()->second.thread;
    if (thread.joinable()) thread.join();
  }
  // Joins the thread of a case whose result arrived and frees its slot.
  void finish(std::size_t index) {
    auto node = slots_.extract(index);
    if (!node.empty() && node.mapped().thread.joinable()) node.mapped().thread.join();
    set_running_cases(slots_.size());
  }
  std::map<std::size_t, Running>& slots() { return slots_; }

 private:
  std::map<std::size_t, Running> slots_;
};

// One run of the scheduling loop: start the ready cases, wait for the next
// result or long-run warning, take the result; until every case is done or
// fail fast stops the starting.
class Scheduler {
 public:
  Scheduler(const std::vector<TestEntry>& entries, const ScheduleSettings& settings, ReportWriter& writer,
            RunTally& tally)
      : entries_(entries), settings_(settings), writer_(writer), tally_(tally) {}

  std::optional<RunError> run() {
    while (!stopping_ && (next_ < entries_.size() || !running_.empty())) {
      if (interrupted()) await_interrupted_end();
      if (auto error = start_ready_cases()) return error;
      if (running_.empty()) break;
      const auto wake = next_wake_up();
      // One case running and no warning due: its thread's end is its result,
      // so wait for that alone (one wake-up per case, as a bare join).
      if (running_.size() == 1 && !wake) running_.join_the_one();
      auto result = queue_->pop(wake);
      if (!result) {
        warn_long_running();
        continue;
      }
      if (interrupted()) await_interrupted_end();
      take_result(std::move(*result));
    }
    // Under fail fast the cases still running are abandoned, not awaited (the
    // end of the process stops their tools and removes their sandboxes).
    return std::nullopt;
  }

 private:
  // Starts cases in order until the slots are full; an ignored case is
  // recorded at once. The error when a case cannot be started.
  std::optional<RunError> start_ready_cases() {
    while (!stopping_ && next_ < entries_.size() && running_.size() < settings_.concurrency) {
      const std::size_t index = next_++;
      const TestEntry& entry = entries_[index];
      writer_.case_start(entry);
      if (entry.ignore || !settings_.run_cases) {
        record(CaseRecord{entry, CaseOutcome::Ignored, {}, std::nullopt, {}}, writer_, tally_);
        continue;
      }
      Running slot{{}, Clock::now(), false};
      if (auto error = start(index, slot)) return error;
      running_.add(index, std::move(slot));
    }
    return std::nullopt;
  }

  // A case on a thread of its own; on a temporary shortage of threads, run
  // here instead.
  std::optional<RunError> start(std::size_t index, Running& slot) {
    const TestEntry& entry = entries_[index];
    try {
      slot.thread = std::thread([queue = queue_, entry, index, capture = settings_.capture, time = settings_.time] {
        queue->push(index, run_case(entry, capture, time));
      });
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::resource_unavailable_try_again) {
        return failure_report(std::string("failed to spawn thread to run test: ") + e.what());
      }
      queue_->push(index, run_case(entry, settings_.capture, settings_.time));
    }
    return std::nullopt;
  }

  // The earliest moment a running case is due its long-run warning; only
  // runs with several threads warn.
  [[nodiscard]] std::optional<Clock::time_point> next_wake_up() {
    std::optional<Clock::time_point> wake;
    if (settings_.concurrency <= 1) return wake;
    for (const auto& [index, r] : running_.slots()) {
      if (!r.warned && (!wake || r.started + settings_.long_running_after < *wake)) {
        wake = r.started + settings_.long_running_after;
      }
    }
    return wake;
  }

  void warn_long_running() {
    const auto now = Clock::now();
    for (auto& [index, r] : running_.slots()) {
      if (!r.warned && now >= r.started + settings_.long_running_after) {
        r.warned = true;
        writer_.case_timeout(entries_[index]);
      }
    }
  }

  void take_result(std::pair<std::size_t, CaseRecord> result) {
    running_.finish(result.first);
    const bool failed = is_failure(result.second.outcome);
    record(std::move(result.second), writer_, tally_);
    if (failed && settings_.fail_fast) stopping_ = true;
  }

  const std::vector<TestEntry>& entries_;
  const ScheduleSettings& settings_;
  ReportWriter& writer_;
  RunTally& tally_;
  std::shared_ptr<ResultQueue> queue_ = std::make_shared<ResultQueue>();
  RunningCases running_;
  std::size_t next_ = 0;
  bool stopping_ = false;
};

std::atomic<std::size_t> g_concurrency{1};

}  // namespace

std::size_t case_concurrency() { return g_concurrency.load(); }

std::optional<RunError> run_entries(const std::vector<TestEntry>& entries, const ScheduleSettings& settings,
                                    ReportWriter& writer, RunTally& tally) {
  g_concurrency = settings.concurrency < 1 ? 1 : settings.concurrency;
  const InterruptionReport report(writer, tally);
  return Scheduler(entries, settings, writer, tally).run();
}

}  // namespace runner
