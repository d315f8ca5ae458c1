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
#include "cleanup/directories.hpp"
#include "ending.hpp"
#include "options.hpp"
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

RunEnd run(const CaseDescriptor* const* registry, std::size_t count, const RunOptions& o,
           const cleanup::LeftoverNames* leftovers) {
  auto writer = make_writer(o);
  if (o.list) {
    list(select_cases(registry, count, o), *writer);
    return 0;
  }
  const ScheduleSettings schedule = schedule_settings(o);
  if (schedule.run_cases && leftovers != nullptr) {
    // What runs that were killed (or lost their machine) left in the
    // temporary directory goes before this run makes sandboxes of its own.
    if (const std::size_t removed = cleanup::remove_leftovers_of_ended_runs(*leftovers); removed > 0) {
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
  if (auto error = run_entries(selection.entries, schedule, *writer, tally)) return *error;
  tally.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  writer->run_end(tally);
  return tally.all_passed() ? 0 : 101;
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
// flushes; a failure of standard output or the log file is the error that
// ends the run.
template <class Write>
std::optional<RunError> guard_output(Write write) {
  try {
    std::cout.exceptions(std::ios::badbit);
    write();
    std::cout.flush();
  } catch (const std::exception&) {
    return io_failure();
  }
  return std::nullopt;
}

// Everything between the process's start and its end, as data.
RunEnd drive(const CaseDescriptor* const* registry, std::size_t count, const SuiteHooks& hooks) {
  const auto arguments = platform::process_arguments();
  if (!arguments) return error_line("cannot read the command line: " + arguments.error().describe());
  const std::vector<std::string>& args = *arguments;
  const std::string program = args.empty() ? "..." : args.front();
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  // Every setting is read through this one lookup.
  const EnvLookup env = [](const std::string& name) { return platform::get_env(name); };
  capture::set_backtrace(setting_on(env, capture::kBacktraceSetting));
  Decision decision = parse_command_line(rest, env);
  if (decision.help) {
    if (auto error = guard_output([&] { std::cout << help_text(program) << hooks.about; })) return *error;
    return 0;
  }
  // A refused command line ends the run before anything starts; a refused
  // setting of the run comes after the warnings about the command line.
  if (decision.refusal && decision.warnings.empty()) return *decision.refusal;
  if (!decision.refusal && hooks.own_output) {
    if (auto text = hooks.own_output()) {
      if (auto error = guard_output([&] { std::cout << *text; })) return *error;
      return 0;
    }
  }
  // Help and listings examine nothing of the suite's surroundings; a run does.
  if (!decision.refusal && !decision.options.list && hooks.refusal) {
    if (auto reason = hooks.refusal()) decision.refusal = error_line(std::move(*reason));
  }
  if (decision.refusal && decision.warnings.empty()) return *decision.refusal;
  // Before any case thread starts, so that every thread leaves the signals
  // to the one that handles them.
  if (auto error = handle_interruptions()) return *error;
  RunEnd end = 0;
  if (auto error = guard_output([&] {
        write_warnings(decision.warnings);
        end = decision.refusal ? RunEnd(*decision.refusal) : run(registry, count, decision.options, hooks.leftovers);
      })) {
    return *error;
  }
  return end;
}

}  // namespace

void run_suite(const CaseDescriptor* const* registry, std::size_t count, const SuiteHooks& hooks) {
  // First of all: a reader that goes away or a file-size limit is an I/O
  // error, not a silent end, and the tools' exits can be read.
  platform::report_broken_pipes_as_errors();
  platform::settle_inherited_signals();
  platform::hold_closed_standard_streams();
  capture::install();
  install_terminate_hook();
  platform::use_binary_stdio();
  end_run(drive(registry, count, hooks));
}

}  // namespace runner
