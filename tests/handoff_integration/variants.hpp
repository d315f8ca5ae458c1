#pragma once
// Table-driven cases: one case walks the variants of one rule of the tool's
// contract, several at once, and fails naming every variant that broke it.
//
// Three settings serve a tool's author who reads such a failure:
// - CONTRACT_VARIANTS={text}: only the variants whose name contains the text
//   run (only the one whose name is the text, when one is);
// - CONTRACT_KEEP_FAILED=1: a failed variant's sandboxes stay, its failure
//   says how to run the tool in them by hand, and a list in the temporary
//   directory names them (for a run whose report was cut short);
// - CONTRACT_LIST_VARIANTS=1: the suite lists every variant of every contract
//   case, with the input it varies, and runs nothing.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "runner/check.hpp"

namespace handoff_integration {

class SandboxHome;

inline constexpr const char* kVariantSetting = "CONTRACT_VARIANTS";
inline constexpr const char* kKeepFailedSetting = "CONTRACT_KEEP_FAILED";
inline constexpr const char* kListVariantsSetting = "CONTRACT_LIST_VARIANTS";
inline constexpr const char* kAllFailuresSetting = "CONTRACT_ALL_FAILURES";

// The file in the system's temporary directory that lists every sandbox kept
// for inspection, one line each: case, variant, what it is and where, tab
// separated.
inline constexpr const char* kKeptListName = "handoff_integration-kept.txt";

// One way of meeting a rule: its name, the input it varies (as a listing
// shows it), and the steps that set it up, run the tool and check the
// outcome. A failed check ends only its variant.
struct Variant {
  std::string name;
  std::string input;
  std::function<void()> run;
  // A generated world: a walk starts these before the listed variants.
  bool generated = false;
};

// One rule of the contract: the case that judges it, the rule in words, and
// its variants.
struct ContractRule {
  std::string_view case_name;
  std::string_view text;
  std::vector<Variant> (*variants)();
};

// The most variants of one case that run at the same time.
inline constexpr std::size_t kVariantsAtOnce = 8;

// What the walk does besides running variants.
struct WalkSettings {
  std::string only;                       // see CONTRACT_VARIANTS; empty: every variant
  bool keep_failed = false;               // see CONTRACT_KEEP_FAILED
  bool all_failures = false;              // see CONTRACT_ALL_FAILURES
  std::size_t at_once = kVariantsAtOnce;  // variants run at the same time, at least 1
  // For the lines that rerun one failed variant: the suite's executable and
  // the tool it judges; no lines without the suite's executable.
  std::filesystem::path suite;
  std::string tool;
};

// The settings of this run, read from the environment.
WalkSettings walk_settings();

// The variants that run under `only` (see CONTRACT_VARIANTS), in table order.
std::vector<const Variant*> selected_variants(const std::vector<Variant>& variants, std::string_view only);

// What a variant tells about its world while it runs, for its failure
// message: the tool's runs, and the sandboxes kept after it failed.
struct VariantTrace {
  std::string case_name;
  std::string variant;
  bool keep_failed = false;
  std::vector<platform::Command> runs;
  std::vector<std::string> ended;  // how each run that ended did: its exit code and both streams, cut where huge
  std::vector<std::pair<std::string, std::filesystem::path>> kept;  // what it is, where
  bool reached_bound = false;  // with TOOL_TIME_LIMIT set, a run was stopped at a time limit
  std::vector<std::pair<std::string, std::string>> rerun_env;  // further settings its rerun line needs
};

// The trace of the variant that runs on this thread; none outside a walk.
VariantTrace* current_variant_trace();

// Makes `trace` the trace of this thread while it lives: a helper thread of
// a variant tells its own trace, which the variant's thread then merges.
class TraceOnThisThread {
 public:
  explicit TraceOnThisThread(VariantTrace* trace);
  TraceOnThisThread(const TraceOnThisThread&) = delete;
  TraceOnThisThread& operator=(const TraceOnThisThread&) = delete;
  ~TraceOnThisThread();

 private:
  VariantTrace* previous_;
};

// Keeps `sandbox` for good, notes it in `trace` and adds it to the list of
// kept sandboxes (a list that cannot be written changes nothing else).
void keep_for_inspection(VariantTrace& trace, std::string_view what, SandboxHome& sandbox);

// Runs every selected variant to its end, up to `at_once` at a time, and
// then ends the case if any failed. The message names the rule and the first
// failed variant in table order in full: its failure text, how the tool's
// last run ended, the tool's runs and kept sandboxes when kept, and the line
// that reruns only it. Every other failed variant gets one line (its name
// and the first line of its text), or the same in full with
// CONTRACT_ALL_FAILURES=1. The place is that of the first failed variant's
// check. With TOOL_TIME_LIMIT set, once a run was stopped at a time limit
// (the bound or its own) no further variant starts: a tool that hangs would
// hang on each, and the message says how many were not run.
void walk_variants(const ContractRule& rule, const std::vector<Variant>& variants, const WalkSettings& settings);
// The rule's own variants, with this run's settings.
void walk_variants(const ContractRule& rule);

// A command as one line for a POSIX shell, and for PowerShell: the
// environment changes, the program and the arguments, each quoted.
std::string posix_shell_line(const platform::Command& command);
std::string powershell_line(const platform::Command& command);
// The same for the shell of the platform the suite runs on: PowerShell on
// Windows, a POSIX shell elsewhere.
std::string shell_line(const platform::Command& command);

// `text` cut to its first `most` bytes, with how many more there were.
std::string cut(std::string text, std::size_t most = 4096);

// Writes every variant of these rules that CONTRACT_VARIANTS selects, one
// line each below its case, with the input it varies.
std::string variant_listing(const std::vector<ContractRule>& rules, std::string_view only);

}  // namespace handoff_integration
