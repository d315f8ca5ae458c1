/*
 * Turns a test runner's arguments into a Decision in two passes, and builds the help from the same
 * option table. The syntax pass sorts arguments into filters and option occurrences without
 * judging values, and its errors come first. If it succeeds and no help was asked for,
 * check_values runs a fixed list of checks over one shared Checking; each fills in part of the
 * RunOptions or returns a refusal that stops the rest. The order of that list matters beyond which
 * error is shown, because later checks read what earlier ones stored, such as the unstable flag,
 * the format and whether this is a listing.
 */
#include "options.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "platform/terminal.hpp"
#include "platform/threads.hpp"
#include "settings.hpp"

namespace runner {

namespace {

// Every option of the command line. The table gives each its spelling, and
// the checks read each by its name here, so that a misspelt one does not compile.
enum class Opt {
  include_ignored,
  ignored,
  force_run_in_process,
  exclude_should_panic,
  test,
  bench,
  list,
  fail_fast,
  help,
  logfile,
  no_capture,
  test_threads,
  skip,
  quiet,
  exact,
  color,
  format,
  show_output,
  // Spelled -Z and nothing else. Having no long name, it does not suit flag(), which would give a
  // bare "--"; messages about it use its short_name.
  unstable,
  report_time,
  ensure_time,
  shuffle,
  shuffle_seed,
  // A second spelling of no_capture with a table row of its own, so giving both is not a repeat.
  // take_plain_options joins the two.
  nocapture,
};

// Both syntax readers decide from value_name whether an option takes a value, so filling it in or
// emptying it changes parsing as well as the help. The row of -Z goes further: its value_name is
// also the one value that check_unstable_gate accepts. long_name is a view and needs text that
// outlives the table, as string literals do.
struct OptionDef {
  Opt id;
  char short_name;             // 0: none
  std::string_view long_name;  // empty: none
  std::string value_name;      // empty: a flag
  // Keeps the row out of help_text; the option is still parsed like the others.
  bool hidden;
  std::vector<std::string> help;  // lines of the description
};

enum class ColorChoice { automatic, always, never };

struct ColorRow {
  ColorChoice choice;
  std::string_view name;
  std::string_view help;  // its line of --color's description, after "{name} = "
};
// The values of --color; the help's text is the runner's own, including its
// "run on serially": colour is in fact off by default only when the cases'
// output is not captured (see settle_color).
constexpr std::array<ColorRow, 3> kColors{{
    {ColorChoice::automatic, "auto", "colorize if stdout is a tty and tests are run on serially (default);"},
    {ColorChoice::always, "always", "always colorize output;"},
    {ColorChoice::never, "never", "never colorize output;"},
}};

// The one value of -Z.
struct ValueRow {
  std::string_view name;
  std::string_view help;
};
// Its name serves as the value shown in the help, the value compared in check_unstable_gate and
// the advice in unstable_refusal, so the three cannot drift apart.
constexpr ValueRow kUnstableValue{"unstable-options", "Allow use of experimental features"};

// The names of a table's rows, joined: "a|b|c" for the help's value, or
// "a, b{last}c" for a refusal.
template <class Rows>
std::string joined_names(const Rows& rows, std::string_view separator, std::string_view last) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // `last` stands before the final row in place of the separator, so with two rows `separator`
    // is not used at all. For kColors, ", " and ", or " give "auto, always, or never", while "|"
    // for both gives "auto|always|never".
    if (i > 0) out += i + 1 == rows.size() ? last : separator;
    out += rows[i].name;
  }
  return out;
}

// A description's first line, then "{name} = {help}" for each row, the names
// padded to one width.
template <class Rows>
std::vector<std::string> value_lines(std::string first, const Rows& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.name.size());
  std::vector<std::string> lines{std::move(first)};
  for (const auto& row : rows) lines.push_back(fmt::format("{:<{}} = {}", row.name, width, row.help));
  return lines;
}

// In the order that the help lists them; the hidden alias last.
const std::vector<OptionDef>& option_table() {
  // Built on the first call and constant from then on, so references to rows and indexes into the
  // table stay good for the whole run. Parsed::given is keyed by these indexes. Being local, it
  // also puts off the calls to formats() and quoted_setting_names() until the table is first
  // needed.
  static const std::vector<OptionDef> table = {
      {Opt::include_ignored, 0, "include-ignored", "", false, {"Run ignored and not ignored tests"}},
      {Opt::ignored, 0, "ignored", "", false, {"Run only ignored tests"}},
      {Opt::force_run_in_process,
       0,
       "force-run-in-process",
       "",
       false,
       {"Force tests to run inside the runner's own process"}},
      {Opt::exclude_should_panic,
       0,
       "exclude-should-panic",
       "",
       false,
       {"Leave out tests that are marked as expected to fail"}},
      {Opt::test, 0, "test", "", false, {"Run tests and not benchmarks"}},
      {Opt::bench, 0, "bench", "", false, {"Run benchmarks instead of tests"}},
      {Opt::list, 0, "list", "", false, {"List all tests and benchmarks"}},
      {Opt::fail_fast, 0, "fail-fast", "", false, {"Don't start new tests after the first failure"}},
      {Opt::help, 'h', "help", "", false, {"Display this message"}},
      {Opt::logfile, 0, "logfile", "PATH", false, {"Write logs to the specified file (deprecated)"}},
      {Opt::no_capture,
       0,
       "no-capture",
       "",
       false,
       {"don't capture stdout/stderr of each task, allow printing directly"}},
      {Opt::test_threads,
       0,
       "test-threads",
       "n_threads",
       false,
       {"Number of threads used for running tests in parallel"}},
      {Opt::skip,
       0,
       "skip",
       "FILTER",
       false,
       {"Skip tests whose names contain FILTER (this flag can be used multiple times)"}},
      {Opt::quiet,
       'q',
       "quiet",
       "",
       false,
       {"Display one character per test instead of one line. Alias to --format=terse"}},
      {Opt::exact, 0, "exact", "", false, {"Exactly match filters rather than by substring"}},
      {Opt::color, 0, "color", joined_names(kColors, "|", "|"), false,
       value_lines("Configure coloring of output:", kColors)},
      {Opt::format, 0, "format", joined_names(formats(), "|", "|"), false,
       value_lines("Configure formatting of output:", formats())},
      {Opt::show_output, 0, "show-output", "", false, {"Show captured stdout of successful tests"}},
      {Opt::unstable, 'Z', "", std::string(kUnstableValue.name), false,
       value_lines("Enable flags of development builds only:", std::array{kUnstableValue})},
      {Opt::report_time,
       0,
       "report-time",
       "",
       false,
       {"Show execution time of each test.", "",
        fmt::format("Threshold values for colorized output can be configured via {} environment variables.",
                    quoted_setting_names(SettingValue::thresholds)),
        "", "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.",
        "Durations are given in milliseconds: `500,2000` means a warn time of 0.5 seconds and a critical time "
        "of 2 seconds.",
        "", "Not available for --format=terse"}},
      {Opt::ensure_time,
       0,
       "ensure-time",
       "",
       false,
       {"Treat excess of the test execution time limit as error.", "",
        fmt::format("Threshold values for this option can be configured via {} environment variables.",
                    quoted_setting_names(SettingValue::thresholds)),
        "", "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.", "",
        "`CRITICAL_TIME` here is the limit that a test must not reach."}},
      {Opt::shuffle, 0, "shuffle", "", false, {"Run tests in random order"}},
      {Opt::shuffle_seed,
       0,
       "shuffle-seed",
       "SEED",
       false,
       {"Run tests in random order; seed the random number generator with SEED"}},
      {Opt::nocapture, 0, "nocapture", "", true, {}},
  };
  return table;
}

// What the syntax pass found: every occurrence of every option, by table index.
struct Parsed {
  std::vector<std::string> filters;
  // A flag stores one empty string per occurrence, so the size of the vector is the number of
  // times the option was given. After a successful syntax pass no vector here is empty; a reader
  // that leaves one empty also returns an error, and parsing ends there.
  std::map<std::size_t, std::vector<std::string>> given;
  [[nodiscard]] const std::vector<std::string>* values(Opt option) const;
  [[nodiscard]] bool has(Opt option) const { return values(option) != nullptr; }
  // Gives the first occurrence, which check_repeats has made the sole one for all options but
  // --skip; use values() for that one. For a flag the result is an empty string, so has() is the
  // better question.
  [[nodiscard]] std::optional<std::string> value(Opt option) const {
    const auto* v = values(option);
    if (v == nullptr) return std::nullopt;
    return v->front();
  }
};

// Names must match in full: "--shuf" is not taken for "--shuffle". The test for an empty long_name
// keeps "--=x", whose name part is empty, from matching the row of -Z.
std::optional<std::size_t> find_long(std::string_view name) {
  const auto& table = option_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!table[i].long_name.empty() && table[i].long_name == name) return i;
  }
  return std::nullopt;
}

// Upper and lower case are distinct: -Z is in the table and -z is not.
std::optional<std::size_t> find_short(char letter) {
  const auto& table = option_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].short_name == letter) return i;
  }
  return std::nullopt;
}

// Finds the table index of the option, then looks that index up in `given`. Null means that the
// option was not given. The pointer leads into the map, so it must not outlive this Parsed.
const std::vector<std::string>* Parsed::values(Opt option) const {
  const auto& table = option_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].id != option) continue;
    const auto found = given.find(i);
    return found == given.end() ? nullptr : &found->second;
  }
  return nullptr;
}

// Every enumerator of Opt needs a row in the table, because the result of the search is
// dereferenced without comparing it to end(). Add the row together with the enumerator.
const OptionDef& definition(Opt option) {
  const auto& table = option_table();
  return *std::find_if(table.begin(), table.end(), [option](const OptionDef& def) { return def.id == option; });
}

// The long name is used whichever spelling was typed: "-q --quiet" is reported as a repeat of
// 'quiet'. For -Z it gives "Z".
std::string display_name(const OptionDef& def) {
  return def.long_name.empty() ? std::string(1, def.short_name) : std::string(def.long_name);
}

// The option as given on the command line, for messages: "--name".
std::string flag(Opt option) { return fmt::format("--{}", definition(option).long_name); }

// The syntax pass. Each step reads the option at args[i] (and the value it
// takes) into `out`, moves `i` past what it read, and returns a message on error.
using SyntaxError = std::optional<std::string>;

// "--name", "--name=value" or "--name value".
SyntaxError read_long_option(const std::vector<std::string>& args, std::size_t& i, Parsed& out) {
  const std::string body = args[i].substr(2);
  const auto eq = body.find('=');
  // Only the first '=' divides name from value, so "--skip=a=b" skips "a=b". Without an '=', eq is
  // npos and substr takes the whole body.
  const std::string name = body.substr(0, eq);
  const auto index = find_long(name);
  if (!index) return fmt::format("Unrecognized option: '{}'", name);
  auto& values = out.given[*index];
  if (option_table()[*index].value_name.empty()) {
    // The presence of '=' decides, not what follows it: "--list=" is refused too.
    if (eq != std::string::npos) return fmt::format("Option '{}' does not take an argument", name);
    values.emplace_back();
  } else if (eq != std::string::npos) {
    // May be empty: "--logfile=" gives an empty value and does not reach for the next argument.
    values.push_back(body.substr(eq + 1));
  } else if (i + 1 < args.size()) {
    // The next argument is taken whatever it looks like: in "--skip --list" the text to skip is
    // "--list", and no listing is asked for. Advancing i here keeps parse_syntax from reading the
    // value again.
    values.push_back(args[++i]);
  } else {
    return fmt::format("Argument to option '{}' missing", name);
  }
  return std::nullopt;
}

// "-abc": flags may be grouped; one that takes a value takes the rest of the
// argument, or the next argument.
SyntaxError read_short_options(const std::vector<std::string>& args, std::size_t& i, Parsed& out) {
  // Refers to the element itself, so it stays the same argument when i moves on to a value below.
  const std::string& arg = args[i];
  for (std::size_t j = 1; j < arg.size(); ++j) {
    const auto index = find_short(arg[j]);
    if (!index) return fmt::format("Unrecognized option: '{}'", arg[j]);
    auto& values = out.given[*index];
    if (option_table()[*index].value_name.empty()) {
      values.emplace_back();
    } else if (j + 1 < arg.size()) {
      // The rest of the argument is the value as it stands, so "-Zunstable-options" works, but
      // "-Z=unstable-options" keeps the '=' in its value. The loop must end here, or the letters
      // of the value would be read as further options.
      values.push_back(arg.substr(j + 1));
      break;
    } else if (i + 1 < args.size()) {
      values.push_back(args[++i]);
      break;
    } else {
      return fmt::format("Argument to option '{}' missing", arg[j]);
    }
  }
  return std::nullopt;
}

// Every option but --skip may be given once.
SyntaxError check_repeats(const Parsed& parsed) {
  // The map runs in table order, so with several repeated options the one listed first in the help
  // is reported, not the one typed first.
  for (const auto& [index, values] : parsed.given) {
    const OptionDef& def = option_table()[index];
    if (values.size() > 1 && def.id != Opt::skip) {
      return fmt::format("Option '{}' given more than once", display_name(def));
    }
  }
  return std::nullopt;
}

SyntaxError parse_syntax(const std::vector<std::string>& args, Parsed& out) {
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    SyntaxError error;
    // A lone "-" and an empty argument are shorter than two characters and count as filters. After
    // "--" everything is a filter, which is how a filter that begins with a dash can be given.
    if (options_ended || arg.size() < 2 || arg[0] != '-')
      out.filters.push_back(arg);
    else if (arg == "--")
      options_ended = true;
    else if (arg[1] == '-')
      error = read_long_option(args, i, out);
    else
      error = read_short_options(args, i, out);
    if (error) return error;
  }
  // Repeats are looked for once all arguments are read, so an unknown option or a missing value is
  // reported before a repeat, even one that comes earlier on the command line.
  return check_repeats(out);
}

// `what` goes in quotes and `kind` before it: `the option "shuffle" is accepted only together with
// ...`, or `the format "json" ...` when check_format passes its own kind.
std::string unstable_refusal(std::string_view what, std::string_view kind = "option") {
  return fmt::format("the {} \"{}\" is accepted only together with `-{} {}`", kind, what,
                     definition(Opt::unstable).short_name, kUnstableValue.name);
}

// The refusals that end parsing: said as an error line, or as the runner's
// own failure report.
Decision usage_refusal(std::string message) { return Decision{false, {}, error_line(std::move(message)), {}}; }

// Used here when an environment setting holds a value that read_setting refuses; mistakes on the
// command line itself go through usage_refusal.
Decision report_refusal(std::string message, SourcePlace place = SourcePlace::current()) {
  return Decision{false, {}, failure_report(std::move(message), place), {}};
}

// The value checks once the syntax is sound. Each reads what it checks into
// the options and returns the refusal that ends parsing, or nothing.
struct Checking {
  // The two references come first because check_values initialises just these by position. They
  // must outlive the Checking.
  const Parsed& parsed;
  const EnvLookup& env;
  bool unstable = false;                     // -Z unstable-options was given and allowed
  // Kept apart from options.threads because the number is checked before it is known whether this
  // is a listing; check_thread_setting carries it over later.
  std::optional<std::size_t> threads_given;  // --test-threads
  // What was asked for, not the outcome: settle_color turns it into options.color once listing and
  // capture are known.
  ColorChoice color = ColorChoice::automatic;
  RunOptions options;
  std::vector<Warning> warnings;
};
using Refusal = std::optional<Decision>;

Refusal check_unstable_gate(Checking& c) {
  const auto z = c.parsed.value(Opt::unstable);
  if (!z) return std::nullopt;
  const char letter = definition(Opt::unstable).short_name;
  // Permission is checked before the value, so without the setting every use of -Z gets the same
  // refusal, whatever its value.
  if (!read_setting(c.env, Setting::allow_unstable).on) {
    return usage_refusal(
        fmt::format("the option `{}` is only accepted by a development build of the toolchain (or with {} set)", letter,
                    setting_name(Setting::allow_unstable)));
  }
  if (*z != definition(Opt::unstable).value_name)
    return usage_refusal(fmt::format("Unrecognized option to `{}`", letter));
  c.unstable = true;
  return std::nullopt;
}

Refusal check_unstable_flags(Checking& c) {
  const Parsed& p = c.parsed;
  // With several of these given, the first in this list is named, not the first on the command
  // line. --shuffle-seed and the unstable formats are not here: check_shuffle and check_format
  // refuse them.
  for (const Opt option : {Opt::force_run_in_process, Opt::exclude_should_panic, Opt::fail_fast, Opt::report_time,
                           Opt::ensure_time, Opt::shuffle}) {
    if (p.has(option) && !c.unstable) return usage_refusal(unstable_refusal(definition(option).long_name));
  }
  c.options.force_run_in_process = p.has(Opt::force_run_in_process);
  c.options.exclude_should_fail = p.has(Opt::exclude_should_panic);
  c.options.fail_fast = p.has(Opt::fail_fast);
  return std::nullopt;
}

Refusal check_time_limits(Checking& c) {
  // options.time stays empty when neither option is given, and the time settings are then not
  // read, so a malformed one does no harm to such a run.
  if (!c.parsed.has(Opt::report_time) && !c.parsed.has(Opt::ensure_time)) return std::nullopt;
  TimeOptions time;
  time.enforce = c.parsed.has(Opt::ensure_time);
  // Each setting is paired with a pointer to the limit it replaces. A setting that yields no
  // thresholds leaves the default of TimeOptions in place; the first one refused ends the loop.
  for (auto [setting, slot] :
       {std::pair{Setting::time_unit, &time.unit}, std::pair{Setting::time_integration, &time.integration},
        std::pair{Setting::time_documentation, &time.documentation}}) {
    const SettingRead read = read_setting(c.env, setting);
    if (read.refusal) return report_refusal(*read.refusal);
    if (read.thresholds) *slot = *read.thresholds;
  }
  c.options.time = time;
  return std::nullopt;
}

// --shuffle, TEST_SHUFFLE, and the seed from --shuffle-seed or TEST_SHUFFLE_SEED.
Refusal check_shuffle(Checking& c) {
  RunOptions& o = c.options;
  // Without -Z the setting is not even read, so it has no effect, whereas the --shuffle flag
  // without -Z has already been refused by check_unstable_flags.
  o.shuffle = c.parsed.has(Opt::shuffle) || (c.unstable && read_setting(c.env, Setting::shuffle).on);
  if (const auto seed = c.parsed.value(Opt::shuffle_seed)) {
    if (!c.unstable) return usage_refusal(unstable_refusal(definition(Opt::shuffle_seed).long_name));
    const auto parsed = parse_unsigned(*seed, std::numeric_limits<std::uint64_t>::max());
    if (!parsed.value) {
      return usage_refusal(
          fmt::format("argument for {} must be a number (error: {})", flag(Opt::shuffle_seed), parsed.reason));
    }
    // A seed on the command line settles the matter: the environment's seed is not read, so a
    // malformed one there is not reported.
    o.shuffle_seed = parsed.value;
  } else if (c.unstable) {
    const SettingRead read = read_setting(c.env, Setting::shuffle_seed);
    if (read.refusal) return report_refusal(*read.refusal);
    if (read.number) o.shuffle_seed = read.number;
  }
  // A seed implies shuffling, so `--shuffle-seed 7` needs no --shuffle beside it. Shuffling
  // without a seed leaves shuffle_seed empty.
  if (o.shuffle_seed) o.shuffle = true;
  return std::nullopt;
}

Refusal check_ignored_mode(Checking& c) {
  const Parsed& p = c.parsed;
  if (p.has(Opt::include_ignored) && p.has(Opt::ignored)) {
    return usage_refusal(
        fmt::format("the options {} and {} are mutually exclusive", flag(Opt::include_ignored), flag(Opt::ignored)));
  }
  c.options.ignored = p.has(Opt::include_ignored) ? IgnoredMode::include
                      : p.has(Opt::ignored)       ? IgnoredMode::only
                                                  : IgnoredMode::exclude;
  return std::nullopt;
}

Refusal check_thread_count(Checking& c) {
  const auto threads = c.parsed.value(Opt::test_threads);
  if (!threads) return std::nullopt;
  // The limit is that of size_t, so the cast below loses nothing. Zero passes the parser as a
  // valid number and is refused separately, with a message of its own.
  const auto parsed = parse_unsigned(*threads, std::numeric_limits<std::size_t>::max());
  if (!parsed.value) {
    return usage_refusal(
        fmt::format("argument for {} must be a number > 0 (error: {})", flag(Opt::test_threads), parsed.reason));
  }
  if (*parsed.value == 0) return usage_refusal(fmt::format("argument for {} must not be 0", flag(Opt::test_threads)));
  c.threads_given = static_cast<std::size_t>(*parsed.value);
  return std::nullopt;
}

Refusal check_color(Checking& c) {
  const auto color = c.parsed.value(Opt::color);
  if (!color) return std::nullopt;
  // Names must match exactly, case included: "Always" is refused with "argument for --color must
  // be auto, always, or never (was Always)".
  for (const ColorRow& row : kColors) {
    if (*color == row.name) {
      c.color = row.choice;
      return std::nullopt;
    }
  }
  return usage_refusal(fmt::format("argument for {} must be {} (was {})", flag(Opt::color),
                                   joined_names(kColors, ", ", ", or "), *color));
}

// An explicit --format wins over -q; json and junit are unstable.
Refusal check_format(Checking& c) {
  // The default must be set before the early return below; a --format that is accepted then
  // replaces it.
  c.options.format = c.parsed.has(Opt::quiet) ? Format::terse : Format::pretty;
  const auto format = c.parsed.value(Opt::format);
  if (!format) return std::nullopt;
  for (const FormatRow& row : formats()) {
    if (*format != row.name) continue;
    // Without -Z a known but unstable format gets this message; a name that is in no row falls
    // through to the list of choices at the end.
    if (row.unstable && !c.unstable) return usage_refusal(unstable_refusal(*format, "format"));
    c.options.format = row.id;
    return std::nullopt;
  }
  return usage_refusal(fmt::format("argument for {} must be {} (was {})", flag(Opt::format),
                                   joined_names(formats(), ", ", " or "), *format));
}

// The options that cannot be wrong once their syntax is sound.
Refusal take_plain_options(Checking& c) {
  const Parsed& p = c.parsed;
  RunOptions& o = c.options;
  o.list = p.has(Opt::list);
  o.filters = p.filters;
  o.exact = p.has(Opt::exact);
  if (const auto* skips = p.values(Opt::skip)) o.skip = *skips;
  o.run_benchmarks = p.has(Opt::bench);
  // Tests run by default, --bench alone leaves them out, and --bench with --test runs both kinds.
  // --test alone changes nothing.
  o.run_tests = !o.run_benchmarks || p.has(Opt::test);
  o.logfile = p.value(Opt::logfile);
  // Either spelling or the environment setting is enough, and -Z is not needed for any of them.
  // The setting is read only when neither flag was given.
  o.no_capture = p.has(Opt::no_capture) || p.has(Opt::nocapture) || read_setting(c.env, Setting::no_capture).on;
  o.show_output = p.has(Opt::show_output);
  return std::nullopt;
}

// --logfile is deprecated: the warning goes before the report of the console
// formats, which begins with its own line break; on standard error, as a
// line, where standard output carries a document or a listing.
Refusal warn_about_logfile(Checking& c) {
  // Reads list, logfile and format, so take_plain_options and check_format must have run before.
  const RunOptions& o = c.options;
  if (!o.logfile) return std::nullopt;
  const bool console_report = !o.list && format_row(o.format).console;
  const std::string warning = fmt::format("warning: `{}` is deprecated", flag(Opt::logfile));
  c.warnings.push_back(console_report ? Warning{true, warning} : Warning{false, warning + "\n"});
  return std::nullopt;
}

// How many cases a run starts at once: --test-threads, else TEST_THREADS,
// else one per processor. A listing runs nothing and reads neither setting.
Refusal check_thread_setting(Checking& c) {
  if (c.options.list) return std::nullopt;
  // A count from the command line returns before the environment is read, so a malformed
  // TEST_THREADS matters only when --test-threads is absent.
  if (c.threads_given) {
    c.options.threads = *c.threads_given;
    return std::nullopt;
  }
  const SettingRead read = read_setting(c.env, Setting::threads);
  if (read.refusal) return report_refusal(*read.refusal);
  if (read.number) {
    c.options.threads = static_cast<std::size_t>(*read.number);
    return std::nullopt;
  }
  c.options.threads = platform::available_parallelism();
  return std::nullopt;
}

// Colour in the report: as --color says; by default, unless NO_COLOR is set
// (to anything), when standard output is a terminal that the cases' own
// output does not share. A listing is never coloured.
Refusal settle_color(Checking& c) {
  // Needs list and no_capture, which take_plain_options sets. An explicit "always" or "never"
  // skips the questions about capture and terminal.
  RunOptions& o = c.options;
  if (o.list) return std::nullopt;
  switch (c.color) {
    case ColorChoice::always: o.color = true; break;
    case ColorChoice::never: o.color = false; break;
    case ColorChoice::automatic: {
      // An empty NO_COLOR counts as not set; any other text, even "0", turns the colour off.
      const auto no_color = c.env("NO_COLOR");
      o.color = (!no_color || no_color->empty()) && !o.no_capture && platform::stdout_is_terminal();
      break;
    }
  }
  return std::nullopt;
}

// The checks in the order that decides which error a run with several gets;
// the warnings found before a refusal are kept with it.
Decision check_values(const Parsed& p, const EnvLookup& env) {
  Checking c{p, env};
  // When adding or moving a check, keep the dependencies: check_unstable_gate before the checks
  // that read c.unstable, check_format and take_plain_options before warn_about_logfile, and
  // take_plain_options before check_thread_setting and settle_color.
  for (Refusal (*check)(Checking&) : {check_unstable_gate, check_unstable_flags, check_time_limits, check_shuffle,
                                      check_ignored_mode, check_thread_count, check_color, check_format,
                                      take_plain_options, warn_about_logfile, check_thread_setting, settle_color}) {
    if (auto refusal = check(c)) {
      // This matters for a refusal that comes after warn_about_logfile: --logfile together with a
      // TEST_THREADS that is refused yields both the warning and the refusal.
      refusal->warnings = std::move(c.warnings);
      return std::move(*refusal);
    }
  }
  return Decision{false, std::move(c.options), std::nullopt, std::move(c.warnings)};
}

// Greedy wrap of one description line into rows of at most `width` characters.
std::vector<std::string> wrap_words(std::string_view line, std::size_t width) {
  std::vector<std::string> rows;
  std::istringstream words{std::string(line)};
  std::string word;
  std::string row;
  while (words >> word) {
    // The 1 is the space that would join the word to the row. At width 54, a row of 50 takes a
    // word of 3 (50 + 1 + 3 = 54) but not one of 4. A word longer than the width is not broken and
    // gets a row to itself.
    if (!row.empty() && row.size() + 1 + word.size() > width) {
      rows.push_back(row);
      row.clear();
    }
    if (!row.empty()) row += ' ';
    row += word;
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

}  // namespace

// Absent means off. Present means on unless the text is exactly "0", so an empty value, "00" and
// "false" all count as on.
bool setting_on(const EnvLookup& env, const std::string& name) {
  const auto value = env(name);
  return value && *value != "0";
}

NumberParse parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) return {std::nullopt, "cannot parse integer from empty string"};
  std::string_view digits = text;
  // One '+' at most is dropped: in "++5" the second one fails as a digit, as does the '-' of "-1".
  // A "+" alone leaves nothing and is refused below.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return {std::nullopt, "invalid digit found in string"};
  std::uint64_t value = 0;
  // The loop goes on after an overflow, so that a bad character further along is still reported as
  // an invalid digit and not hidden behind "too large".
  bool too_large = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return {std::nullopt, "invalid digit found in string"};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit > max without computing it, as that could wrap. With max 255, "255"
    // passes, since 25 is not above (255 - 5) / 10 = 25, and "256" fails, since 25 is above (255 -
    // 6) / 10 = 24. The subtraction is unsigned, so max must be at least 9.
    if (value > (max - digit) / 10) too_large = true;
    if (!too_large) value = value * 10 + digit;
  }
  if (too_large) return {std::nullopt, "number too large to fit in target type"};
  return {value, {}};
}

Decision parse_command_line(const std::vector<std::string>& args, const EnvLookup& env) {
  Parsed parsed;
  if (auto error = parse_syntax(args, parsed)) return usage_refusal(std::move(*error));
  // Help beats errors in values but not in syntax: "--help --color=pink" shows the help, while
  // "--help --nope" is refused. No environment setting is read on this path.
  if (parsed.has(Opt::help)) return Decision{true, {}, std::nullopt, {}};
  return check_values(parsed, env);
}

std::string help_text(std::string_view program) {
  constexpr std::size_t kDescriptionColumn = 24;
  constexpr std::size_t kRowWidth = 54;
  std::string out = fmt::format("Usage: {} [OPTIONS] [FILTERS...]\n\nOptions:\n", program);
  for (const OptionDef& def : option_table()) {
    if (def.hidden) continue;
    // Each row starts with a left part padded to 24 columns. "    -h, --help " is 15 long and gets
    // 9 spaces; "        --include-ignored " is 26, so its description starts on the next line. An
    // option without a short name gets four spaces in place of "-h, ", which keeps the long names
    // aligned.
    std::string row = "    ";
    if (def.short_name != 0)
      row += def.long_name.empty() ? fmt::format("-{} ", def.short_name) : fmt::format("-{}, ", def.short_name);
    else
      row += "    ";
    if (!def.long_name.empty()) row += fmt::format("--{} ", def.long_name);
    row += def.value_name;
    if (row.size() >= kDescriptionColumn)
      row += "\n" + std::string(kDescriptionColumn, ' ');
    else
      row.append(kDescriptionColumn - row.size(), ' ');
    // Shared by all lines of the description: the very first part follows the padding directly,
    // and each later one starts a new row indented to the same column. At most 54 characters after
    // 24 columns make a row 78 wide, unless a single word is longer.
    bool first = true;
    for (const std::string& line : def.help) {
      for (const std::string& part : wrap_words(line, kRowWidth)) {
        if (!first) row += "\n" + std::string(kDescriptionColumn, ' ');
        row += part;
        first = false;
      }
    }
    out += row + "\n";
  }
  // Everything between the parentheses is printed as it stands, including the line breaks at both
  // ends, so its lines are wrapped by hand and a comment placed inside would show up in the help.
  out += R"(

Filters: every argument that is not an option is a filter. A test runs when
its name contains the filter; with several filters, a test runs when any of
them matches (with --exact, when its name equals one of them).

Tests run in parallel, as many at once as the machine has processors; set
--test-threads=1 (or TEST_THREADS=1) to run them one after another.

Tests start in alphabetical order of their names, unless --shuffle is given
(or TEST_SHUFFLE is set); a shuffled run prints its seed, and passing that seed
to --shuffle-seed (or TEST_SHUFFLE_SEED) repeats the same order.

Everything a test writes to standard output and standard error is captured and
shown only when it fails, unless --no-capture is given or TEST_NOCAPTURE is set
to anything but 0.

How a test is marked: a plain test runs and must return; a benchmark is
measured with --bench; a test marked should-fail passes only by failing,
optionally with a failure message that must contain a given text; an ignored
test is skipped, and runs with --ignored (only ignored tests) or
--include-ignored (all tests).

)";
  // As wide as the paragraphs above.
  constexpr std::size_t kParagraphWidth = 79;
  // This paragraph is wrapped by code because its text comes from settings_sentence(). The rows
  // are strings of their own and do not depend on what that call returned.
  for (const std::string& line : wrap_words(settings_sentence(), kParagraphWidth)) out += line + "\n";
  return out;
}

}  // namespace runner
