#include "schedule.hpp"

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
#include "platform/system.hpp"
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

bool counts_as_failed(CaseOutcome outcome) {
  return outcome == CaseOutcome::Failed || outcome == CaseOutcome::FailedWithNote ||
         outcome == CaseOutcome::TimeLimitFailed;
}

void record(CaseRecord rec, ReportWriter& writer, RunTally& tally) {
  if (rec.outcome == CaseOutcome::FailedWithNote) rec.output += "note: " + rec.note + "\n";
  writer.case_result(ResultEvent{rec, tally});
  tally.add(std::move(rec));
}

}  // namespace

CaseRecord run_case(const TestEntry& entry, bool capture, const std::optional<TimeOptions>& time) {
  capture::install();  // once per process; a no-op after the first call
  const std::string name(entry.desc->name);
  capture::set_thread_case_name(name);
  platform::set_current_thread_name(name);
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

void stop_run(const std::string& message, SourcePlace place) {
  capture::set_thread_case_name("main");
  std::cout.flush();
  capture::write_failure_report(message, place_text(place));
  // Abandoned case threads keep running; nothing may wait for them or tear
  // down the objects they use.
  end_process(101);
}

namespace {

// Waits for the end of the process: an interruption is being handled on
// another thread, which ends it.
[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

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

}  // namespace

void run_entries(const std::vector<TestEntry>& entries, const ScheduleSettings& settings, ReportWriter& writer,
                 RunTally& tally) {
  const auto queue = std::make_shared<ResultQueue>();
  RunningCases running;
  std::size_t next = 0;
  bool stopping = false;
  const bool warn_long_runs = settings.concurrency > 1;

  while (!stopping && (next < entries.size() || !running.empty())) {
    if (interrupted()) wait_for_the_end();
    // Start cases in order until the slots are full.
    while (!stopping && next < entries.size() && running.size() < settings.concurrency) {
      const std::size_t index = next++;
      const TestEntry& entry = entries[index];
      writer.case_start(entry);
      if (entry.ignore || !settings.run_cases) {
        record(CaseRecord{entry, CaseOutcome::Ignored, {}, std::nullopt, {}}, writer, tally);
        continue;
      }
      Running slot{{}, Clock::now(), false};
      try {
        slot.thread = std::thread([queue, entry, index, capture = settings.capture, time = settings.time] {
          queue->push(index, run_case(entry, capture, time));
        });
      } catch (const std::system_error& e) {
        if (e.code() != std::errc::resource_unavailable_try_again) {
          stop_run(std::string("failed to spawn thread to run test: ") + e.what());
        }
        // A temporary shortage: run the case here instead.
        queue->push(index, run_case(entry, settings.capture, settings.time));
      }
      running.add(index, std::move(slot));
    }
    if (running.empty()) break;

    // Wait for the next result, waking for the earliest long-run warning.
    std::optional<Clock::time_point> wake;
    if (warn_long_runs) {
      for (const auto& [index, r] : running.slots()) {
        if (!r.warned && (!wake || r.started + settings.long_running_after < *wake)) {
          wake = r.started + settings.long_running_after;
        }
      }
    }
    auto result = queue->pop(wake);
    if (!result) {
      const auto now = Clock::now();
      for (auto& [index, r] : running.slots()) {
        if (!r.warned && now >= r.started + settings.long_running_after) {
          r.warned = true;
          writer.case_timeout(entries[index]);
        }
      }
      continue;
    }
    if (interrupted()) wait_for_the_end();
    running.finish(result->first);
    const bool failed = counts_as_failed(result->second.outcome);
    record(std::move(result->second), writer, tally);
    if (failed && settings.fail_fast) stopping = true;
  }
  // Under fail fast the cases still running are abandoned, not awaited (the
  // end of the process stops their tools and removes their sandboxes).
}

}  // namespace runner
