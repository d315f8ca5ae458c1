// The runner's entry: parse, then help, listing or run, then the exit status.
#include "runner/run_suite.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "capture.hpp"
#include "ending.hpp"
#include "options.hpp"
#include "platform/cleanup.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/terminal.hpp"
#include "report_text.hpp"
#include "schedule.hpp"
#include "select.hpp"

namespace runner {

namespace {

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "error: " << message << '\n';
  end_process(101);
}

// The log file: one line per listed case or result, each written at once.
class Log {
 public:
  explicit Log(const std::optional<std::string>& path) {
    if (!path) return;
    auto created = platform::OutputFile::create(platform::path_from_utf8(*path));
    if (!created) {
      throw std::system_error(created.error().code, std::generic_category(),
                              fmt::format("cannot create log file {}", *path));
    }
    file_ = std::move(*created);
  }
  void write(const std::string& line) {
    if (!file_) return;
    if (auto written = file_->write(line); !written) {
      throw std::system_error(written.error().code, std::generic_category(), "failed to write the log file");
    }
  }

 private:
  std::optional<platform::OutputFile> file_;
};

// The writer that also writes the log file: a line for each listed case or
// result, before the report's own text of it.
class LogTee final : public ReportWriter {
 public:
  LogTee(std::unique_ptr<ReportWriter> report, const std::optional<std::string>& path)
      : report_(std::move(report)), log_(path) {}

  void listing_start() override { report_->listing_start(); }
  void case_listed(const TestEntry& entry) override {
    log_.write(fmt::format("{} {}\n", kind_word(entry), entry.desc->name));
    report_->case_listed(entry);
  }
  void listing_end(const RunTally& listed) override { report_->listing_end(listed); }
  void run_start(std::size_t total, std::optional<std::uint64_t> seed) override { report_->run_start(total, seed); }
  void case_start(const TestEntry& entry) override { report_->case_start(entry); }
  void case_timeout(const TestEntry& entry) override { report_->case_timeout(entry); }
  void case_result(const ResultEvent& event) override {
    log_.write(log_line(event.record));
    report_->case_result(event);
  }
  bool run_end(const RunTally& tally) override { return report_->run_end(tally); }

 private:
  static std::string log_line(const CaseRecord& r);

  std::unique_ptr<ReportWriter> report_;
  Log log_;
};

bool color_enabled(const RunOptions& o, const EnvLookup& env) {
  switch (o.color) {
    case ColorChoice::always: return true;
    case ColorChoice::never: return false;
    default: {
      const auto no_color = env("NO_COLOR");
      if (no_color && !no_color->empty()) return false;
      return !o.no_capture && platform::stdout_is_terminal();
    }
  }
}

std::unique_ptr<ReportWriter> make_report(const RunOptions& o, bool listing, const ReportSettings& settings,
                                          const EnvLookup& env) {
  const bool color = !listing && color_enabled(o, env);
  switch (o.format) {
    case Format::terse: return make_terse_writer(std::cout, settings, make_painter(color));
    case Format::json: return make_json_writer(std::cout, settings);
    case Format::junit:
      if (!listing) return make_junit_writer(std::cout, settings);
      [[fallthrough]];  // a JUnit listing is the pretty one
    default: return make_pretty_writer(std::cout, settings, make_painter(color));
  }
}

// The report in the chosen format, with the log file in front when one is asked for.
std::unique_ptr<ReportWriter> make_writer(const RunOptions& o, bool listing, const ReportSettings& settings,
                                          const EnvLookup& env) {
  auto report = make_report(o, listing, settings, env);
  if (!o.logfile) return report;
  return std::make_unique<LogTee>(std::move(report), o.logfile);
}

std::size_t concurrency(const RunOptions& o, const EnvLookup& env) {
  if (o.test_threads) return *o.test_threads;
  if (const auto setting = env("TEST_THREADS")) {
    const auto parsed = parse_unsigned(*setting, SIZE_MAX);
    if (!parsed.value || *parsed.value == 0) {
      stop_run(fmt::format("TEST_THREADS is `{}`, should be a positive integer.", *setting));
    }
    return static_cast<std::size_t>(*parsed.value);
  }
  return platform::available_parallelism();
}

std::string LogTee::log_line(const CaseRecord& r) {
  std::string word;
  switch (r.outcome) {
    case CaseOutcome::Ok: word = "ok"; break;
    case CaseOutcome::Failed: word = "failed"; break;
    case CaseOutcome::FailedWithNote: word = "failed: " + r.note; break;
    case CaseOutcome::TimeLimitFailed: word = "failed (time limit exceeded)"; break;
    case CaseOutcome::Ignored:
      word = r.entry.desc->ignore_message != nullptr ? fmt::format("ignored: {}", r.entry.desc->ignore_message)
                                                     : "ignored";
      break;
  }
  std::string line = fmt::format("{} {}", word, r.entry.desc->name);
  if (r.time) line += " <" + seconds_text(*r.time, 3) + "s>";
  return line + "\n";
}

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

bool run(const CaseDescriptor* const* registry, std::size_t count, const RunOptions& o, const EnvLookup& env) {
  ReportSettings settings;
  settings.show_output = o.show_output;
  settings.time = o.time;
  if (o.list) {
    auto writer = make_writer(o, true, settings, env);
    list(select_cases(registry, count, o), *writer);
    return true;
  }
  // Concurrency first: the writer needs to know whether the report is multi-threaded.
  ScheduleSettings schedule;
  const std::size_t threads = concurrency(o, env);
  settings.multi_threaded = threads > 1;
  auto writer = make_writer(o, false, settings, env);
  schedule.concurrency = threads;
  schedule.capture = !o.no_capture;
  schedule.fail_fast = o.fail_fast;
  schedule.run_cases = o.run_tests;
  schedule.time = o.time;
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

// The deprecation warning of --logfile: before the report of the console
// formats, which begins with its own line break; on standard error, as a
// line, where standard output carries a document or a listing.
void warn_about_logfile(const RunOptions& o) {
  if (!o.logfile) return;
  const bool console_report = !o.list && (o.format == Format::pretty || o.format == Format::terse);
  if (console_report) {
    std::cout << "warning: `--logfile` is deprecated" << std::flush;
  } else {
    std::cerr << "warning: `--logfile` is deprecated\n" << std::flush;
  }
}

// The number of a failed write to a standard stream, as the platform reports it.
int failed_write_error() {
  const int err = platform::last_stdout_write_error();
  return err != 0 ? err : EIO;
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
  if (!arguments) usage_error("cannot read the command line: " + arguments.error().describe());
  const std::vector<std::string>& args = *arguments;
  const std::string program = args.empty() ? "..." : args.front();
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  // Every setting is read through this one lookup.
  const EnvLookup env = [](const std::string& name) { return platform::get_env(name); };
  capture::set_backtrace(setting_on(env, "TEST_BACKTRACE"));
  const Decision decision = parse_command_line(rest, env);
  switch (decision.kind) {
    case Decision::Kind::usage_error: usage_error(decision.message);
    case Decision::Kind::failure_report: stop_run(decision.message);
    case Decision::Kind::help:
    case Decision::Kind::run: break;
  }
  const RunOptions& o = decision.options;
  // Before any case thread starts, so that every thread leaves the signals
  // to the one that handles them. Help starts nothing and needs no handler.
  if (decision.kind != Decision::Kind::help) handle_interruptions();
  bool passed = true;
  try {
    std::cout.exceptions(std::ios::badbit);
    if (decision.kind == Decision::Kind::help) {
      std::cout << help_text(program) << about << std::flush;
    } else {
      warn_about_logfile(o);
      passed = run(registry, count, o, env);
    }
    std::cout.flush();
  } catch (const std::ios_base::failure&) {
    // The stream's own text says nothing useful; the failed write left its error.
    const int err = failed_write_error();
    std::cout.exceptions(std::ios::goodbit);
    std::cerr << "error: io error when listing tests: failed to write the report: "
              << std::generic_category().message(err) << " (os error " << err << ")\n";
    end_process(101);
  } catch (const std::system_error& e) {
    std::cout.exceptions(std::ios::goodbit);
    std::cerr << "error: io error when listing tests: " << e.what() << " (os error " << e.code().value() << ")\n";
    end_process(101);
  } catch (const std::exception& e) {
    std::cout.exceptions(std::ios::goodbit);
    std::cerr << "error: io error when listing tests: " << e.what() << '\n';
    end_process(101);
  }
  end_process(passed ? 0 : 101);
}

}  // namespace runner
