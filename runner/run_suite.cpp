// The runner's entry: parse, then help, listing or run, then the exit status.
// Whatever stops the run on the way is data until here, where it is written
// and the run ends through the ending module.
#include "runner/run_suite.hpp"

#include <cerrno>
#include <chrono>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "capture.hpp"
#include "ending.hpp"
#include "options.hpp"
#include "platform/cleanup.hpp"
#include "platform/environment.hpp"
#include "platform/interrupt.hpp"
#include "platform/standard_streams.hpp"
#include "platform/this_process.hpp"
#include "report_setup.hpp"
#include "schedule.hpp"
#include "select.hpp"

namespace runner {

namespace {

void list(const Selection& selection, ReportWriter& writer) {
  writer.listing_start();
  RunTally listed;
  for (const TestEntry& e : selection.entries) {
    writer.case_listed(e);
    ++listed.total;
    if (e.ignore) ++listed.ignored;
  }
  listed.filtered_out = selection.filtered_out;
  writer.listing_end(listed);
}

ScheduleSettings schedule_settings(const RunOptions& o) {
  ScheduleSettings schedule;
  schedule.concurrency = o.threads;
  schedule.capture = !o.no_capture;
  schedule.fail_fast = o.fail_fast;
  schedule.run_cases = o.run_tests;
  schedule.time = o.time;
  return schedule;
}

bool run(const CaseDescriptor* const* registry, std::size_t count, const RunOptions& o) {
  auto writer = make_writer(o);
  if (o.list) {
    list(select_cases(registry, count, o), *writer);
    return true;
  }
  const ScheduleSettings schedule = schedule_settings(o);
  if (schedule.run_cases) {
    // What runs that were killed (or lost their machine) left in the
    // temporary directory goes before this run makes sandboxes of its own.
    if (const std::size_t removed = platform::remove_sandboxes_of_ended_runs(); removed > 0) {
      std::cerr << fmt::format("removed {} {} left by earlier runs that ended without cleaning up\n", removed,
                               removed == 1 ? "sandbox" : "sandboxes");
    }
  }

  const auto started = std::chrono::steady_clock::now();
  Selection selection = select_cases(registry, count, o);
  std::optional<std::uint64_t> seed;
  if (o.shuffle) {
    seed = o.shuffle_seed.value_or(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    shuffle_entries(selection.entries, *seed);
  }
  RunTally tally;
  tally.total = selection.entries.size();
  tally.filtered_out = selection.filtered_out;
  writer->run_start(tally.total, seed);
  run_entries(selection.entries, schedule, *writer, tally);
  tally.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  return writer->run_end(tally);
}

// The refusal in `decision`, if it is one.
std::optional<RunError> refusal(const Decision& decision) {
  switch (decision.kind) {
    case Decision::Kind::usage_error: return error_line(decision.message);
    case Decision::Kind::failure_report: return failure_report(decision.message);
    case Decision::Kind::help:
    case Decision::Kind::run: break;
  }
  return std::nullopt;
}

void write_warnings(const std::vector<Warning>& warnings) {
  for (const Warning& warning : warnings) {
    (warning.on_standard_output ? std::cout : std::cerr) << warning.text << std::flush;
  }
}

// The I/O failure being handled, as the error that ends the run.
RunError io_failure() {
  const auto with_os_error = [](const std::string& text, int code) {
    return error_line(fmt::format("io error when listing tests: {} (os error {})", text, code));
  };
  try {
    throw;
  } catch (const std::ios_base::failure&) {
    // The stream's own text says nothing useful; the failed write left its error.
    int err = platform::last_stdout_write_error();
    if (err == 0) err = EIO;
    return with_os_error("failed to write the report: " + std::generic_category().message(err), err);
  } catch (const std::system_error& e) {
    return with_os_error(e.what(), e.code().value());
  } catch (const std::exception& e) {
    return error_line(fmt::format("io error when listing tests: {}", e.what()));
  }
}

// Runs `write` with standard output throwing on a failed write, then
// flushes; a failure of standard output or the log file stops the run.
template <class Write>
void guard_output(Write write) {
  try {
    std::cout.exceptions(std::ios::badbit);
    write();
    std::cout.flush();
  } catch (const std::exception&) {
    stop_run(io_failure());
  }
}

}  // namespace

void run_suite(const CaseDescriptor* const* registry, std::size_t count, std::string_view about) {
  // First of all: a reader that goes away or a file-size limit is an I/O
  // error, not a silent end, and the tools' exits can be read.
  platform::report_broken_pipes_as_errors();
  platform::settle_inherited_signals();
  platform::hold_closed_standard_streams();
  capture::install();
  platform::use_binary_stdio();
  const auto arguments = platform::process_arguments();
  if (!arguments) stop_run(error_line("cannot read the command line: " + arguments.error().describe()));
  const std::vector<std::string>& args = *arguments;
  const std::string program = args.empty() ? "..." : args.front();
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  // Every setting is read through this one lookup.
  const EnvLookup env = [](const std::string& name) { return platform::get_env(name); };
  capture::set_backtrace(setting_on(env, "TEST_BACKTRACE"));
  const Decision decision = parse_command_line(rest, env);
  if (decision.kind == Decision::Kind::help) {
    guard_output([&] { std::cout << help_text(program) << about; });
    end_process(0);
  }
  // A refused command line ends the run before anything starts; a refused
  // setting of the run comes after the warnings about the command line.
  const std::optional<RunError> refused = refusal(decision);
  if (refused && decision.warnings.empty()) stop_run(*refused);
  // Before any case thread starts, so that every thread leaves the signals
  // to the one that handles them.
  handle_interruptions();
  bool passed = true;
  guard_output([&] {
    write_warnings(decision.warnings);
    if (refused) stop_run(*refused);
    passed = run(registry, count, decision.options);
  });
  end_process(passed ? 0 : 101);
}

}  // namespace runner
