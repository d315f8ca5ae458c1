#pragma once
// The runner's command line: syntax, the checks of the values, and the help.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats.hpp"
#include "run_error.hpp"
#include "runner/case.hpp"
#include "time_limits.hpp"

namespace runner {

enum class IgnoredMode { exclude, include, only };

struct RunOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredMode ignored = IgnoredMode::exclude;
  bool run_tests = true;
  bool run_benchmarks = false;
  std::optional<std::string> logfile;
  bool no_capture = false;
  bool color = false;  // whether the report is coloured
  Format format = Format::pretty;
  std::size_t threads = 1;  // cases running at once
  bool show_output = false;
  bool fail_fast = false;
  bool exclude_should_fail = false;
  bool force_run_in_process = false;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeOptions> time;
};

// Reads an environment setting; nothing when absent or not valid Unicode.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// A line for standard error, or text for standard output, that goes before
// whatever the run writes.
struct Warning {
  bool on_standard_output;
  std::string text;
};

// What the command line asks for: help, a refusal, or a run or listing with
// `options`.
struct Decision {
  bool help = false;  // print help_text and end with status 0
  RunOptions options;
  std::optional<RunError> refusal;  // the run cannot go on
  std::vector<Warning> warnings;    // written first, even before a refusal
};

// Parses the arguments after the program name and checks their values in the
// fixed order, consulting the environment settings where the options say so;
// the options of a run come out complete (the number of threads, whether the
// report is coloured).
Decision parse_command_line(const std::vector<std::string>& args, const EnvLookup& env);

// Whether the setting `name` is set to anything but "0".
bool setting_on(const EnvLookup& env, const std::string& name);

// The help text for `program` (the first process argument, or "...").
std::string help_text(std::string_view program);

// Decimal number rules shared by options and settings: an optional '+', then
// digits only. Gives the number or the reason it is not one.
struct NumberParse {
  std::optional<std::uint64_t> value;
  std::string reason;
};
NumberParse parse_unsigned(std::string_view text, std::uint64_t max);

}  // namespace runner
