#include "variants.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "fixtures.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/this_process.hpp"
#include "platform/utf8.hpp"
#include "runner/case.hpp"
#include "tool_exe_path.hpp"
#include "tool_run.hpp"

namespace handoff_integration {

namespace fs = std::filesystem;

namespace {

thread_local VariantTrace* t_trace = nullptr;

// What one variant left: a failed check, or an exception that was no check
// (carried to the case's thread and thrown there), and what it traced.
struct Outcome {
  std::optional<runner::CaughtFailure> failure;
  std::exception_ptr error;
  VariantTrace trace;
  bool ran = false;
};

// The variants of every walk share one count, so that a run has a bounded
// number of variants going at once however many cases walk together (under
// Wine, whose heap every thread shares, dozens at once stall on its lock).
class VariantSlots {
 public:
  void take(std::size_t most) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return used_ < most; });
    ++used_;
  }
  void give_back() {
    {
      const std::lock_guard lock(mutex_);
      --used_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t used_ = 0;
};

VariantSlots& variant_slots() {
  static auto* slots = new VariantSlots;  // never destroyed: abandoned walks may still use it
  return *slots;
}

class Walk {
 public:
  Walk(std::string_view case_name, const std::vector<const Variant*>& variants, bool keep_failed)
      : variants_(variants), outcomes_(variants.size()) {
    // The generated worlds first, each in its turn, then the listed variants:
    // a generated world draws on every input at once and some cost many
    // times a listed one, so that started last they would leave one thread
    // working alone at the end of the walk while the other waits.
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i]->generated) order_.push_back(i);
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (!variants[i]->generated) order_.push_back(i);
    }
    for (std::size_t i = 0; i < variants.size(); ++i) {
      outcomes_[i].trace.case_name = std::string(case_name);
      outcomes_[i].trace.variant = variants[i]->name;
      outcomes_[i].trace.keep_failed = keep_failed;
    }
  }

  // Takes variants until none is left, or a run reached the time bound; each
  // while one of the `at_once` slots that every walk shares is its own. The
  // variants that one thread runs one after another reuse their sandboxes,
  // emptied; whatever the last of them leaves goes when the thread is done.
  void work(std::size_t at_once) noexcept {
    const SandboxPool pool;
    for (;;) {
      variant_slots().take(at_once);
      const std::size_t taken = next_++;
      if (taken >= order_.size() || bounded_) {
        variant_slots().give_back();
        return;
      }
      const std::size_t i = order_[taken];
      t_trace = &outcomes_[i].trace;
      try {
        outcomes_[i].failure = runner::catch_failure(variants_[i]->run);
      } catch (...) {
        outcomes_[i].error = std::current_exception();
      }
      outcomes_[i].ran = true;
      if (outcomes_[i].trace.reached_bound) bounded_ = true;
      t_trace = nullptr;
      variant_slots().give_back();
    }
  }

  const std::vector<Outcome>& outcomes() const { return outcomes_; }

 private:
  const std::vector<const Variant*>& variants_;
  std::vector<std::size_t> order_;  // the variants' indices in the order they are taken
  std::vector<Outcome> outcomes_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> bounded_{false};
};

bool plain_shell_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  });
}

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and pass for a control
    // character without the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// A word for a POSIX shell: bare when nothing in it is special, in single
// quotes when it is printable UTF-8, else in $'...' with every control
// character and every byte that is not UTF-8 escaped.
std::string posix_word(std::string_view text) {
  if (plain_shell_word(text)) return std::string(text);
  if (platform::is_valid_utf8(text) && !has_control(text)) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  std::string out = "$'";
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto [c, n] = platform::next_code_point(rest);
    // An ill-formed sequence also decodes to U+FFFD; the bytes EF BF BD show that the character
    // itself stands in the text.
    const bool ill_formed = c == 0xFFFD && !rest.starts_with("\xEF\xBF\xBD");
    if (ill_formed || c < 0x20 || c == 0x7F) {
      for (std::size_t i = 0; i < n; ++i) {
        const char byte = rest[i];
        // Both hex digits are written because the shell reads up to two: byte 01 before the letter
        // a gives \x01a, while \x1a would be one byte.
        out += byte == '\n'   ? std::string("\\n")
               : byte == '\r' ? std::string("\\r")
               : byte == '\t' ? std::string("\\t")
                              : fmt::format("\\x{:02x}", static_cast<unsigned char>(byte));
      }
    } else if (c == U'\\' || c == U'\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  return out + "'";
}

// A string for PowerShell: in single quotes (each single quote, of any of
// the four forms PowerShell reads as one, doubled) when it holds no control
// character, else in double quotes with backtick escapes.
std::string powershell_word(std::string_view bytes) {
  const std::string text = platform::to_valid_utf8(bytes);
  constexpr std::string_view single_quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  constexpr std::string_view double_quotes[] = {"\"", "\u201C", "\u201D", "\u201E"};
  std::string out;
  std::string_view rest = text;
  const bool controls = has_control(text);
  out += controls ? '"' : '\'';
  while (!rest.empty()) {
    const auto [c, n] = platform::next_code_point(rest);
    const std::string_view character = rest.substr(0, n);
    if (!controls) {
      if (std::ranges::find(single_quotes, character) != std::end(single_quotes)) out.append(character);
      out.append(character);
    } else if (c == U'\n' || c == U'\r' || c == U'\t' || c == 0) {
      out += c == U'\n' ? "`n" : c == U'\r' ? "`r" : c == U'\t' ? "`t" : "`0";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("`u{{{:x}}}", static_cast<unsigned>(c));
    } else {
      // In double quotes a dollar would start an expansion, and PowerShell also takes the curly
      // double quotes as the end of the string.
      if (c == U'`' || c == U'$' || std::ranges::find(double_quotes, character) != std::end(double_quotes)) out += '`';
      out.append(character);
    }
    rest.remove_prefix(n);
  }
  out += controls ? '"' : '\'';
  return out;
}

// The line that reruns only the variant `name` of `rule`'s case, keeping
// its sandboxes if it fails again, for the shell of this platform.
std::string rerun_line(const ContractRule& rule, std::string_view name, const VariantTrace& trace,
                       const WalkSettings& settings) {
  platform::Command rerun;
  rerun.program = settings.suite;
  rerun.args = {"--include-ignored", "--exact", std::string(rule.case_name)};
  rerun.env = {{kVariantSetting, std::string(name)}, {kKeepFailedSetting, "1"}};
  rerun.env.insert(rerun.env.end(), trace.rerun_env.begin(), trace.rerun_env.end());
  if (!settings.tool.empty()) rerun.env.emplace_back(kToolSetting, settings.tool);
  return shell_line(rerun);
}

// What follows a failed variant's own message: how the tool's last run
// ended, how to run the tool by hand in the sandboxes it kept, and how to
// rerun it.
std::string failure_details(const ContractRule& rule, const Variant& variant, const VariantTrace& trace,
                            const WalkSettings& settings) {
  std::string text;
  if (!trace.ended.empty() && trace.ended.size() == trace.runs.size()) {
    text += fmt::format("\nthe tool's last run: {}\n  {}", cut(shell_line(trace.runs.back())), trace.ended.back());
  }
  if (!trace.kept.empty()) {
    text += "\nkept for inspection:";
    for (const auto& [what, path] : trace.kept) text += fmt::format("\n  {}: {}", what, path_text(path));
    text += fmt::format("\nthe tool's {}, by hand:", trace.runs.size() == 1 ? "run" : "runs, in order,");
    for (const platform::Command& run : trace.runs) text += fmt::format("\n  {}", shell_line(run));
  }
  if (!settings.suite.empty())
    text += "\nrerun only this variant:\n  " + rerun_line(rule, variant.name, trace, settings);
  return text;
}

// The first line of a failure text.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace

WalkSettings walk_settings() {
  WalkSettings settings;
  settings.only = platform::get_env(kVariantSetting).value_or("");
  settings.keep_failed = platform::get_env(kKeepFailedSetting).value_or("") == "1";
  settings.all_failures = platform::get_env(kAllFailuresSetting).value_or("") == "1";
  settings.at_once = std::min(kVariantsAtOnce, runner::case_concurrency());
  if (auto suite = platform::current_executable()) settings.suite = std::move(*suite);
  settings.tool = tool_exe_path();
  return settings;
}

// An exact match shuts out substring matches: of 'empty' and 'empty id', the filter 'empty' takes
// the first alone, while 'emp' takes both. An empty filter is found in each name and takes them
// all. The pointers lead into the given vector, which must stay alive and unchanged.
std::vector<const Variant*> selected_variants(const std::vector<Variant>& variants, std::string_view only) {
  const bool exact = std::any_of(variants.begin(), variants.end(), [&](const Variant& v) { return v.name == only; });
  std::vector<const Variant*> chosen;
  for (const Variant& variant : variants) {
    if (exact ? variant.name == only : variant.name.find(only) != std::string::npos) chosen.push_back(&variant);
  }
  return chosen;
}

VariantTrace* current_variant_trace() { return t_trace; }

TraceOnThisThread::TraceOnThisThread(VariantTrace* trace) : previous_(std::exchange(t_trace, trace)) {}

TraceOnThisThread::~TraceOnThisThread() { t_trace = previous_; }

// The trace belongs to the variant's own thread, but the list file is shared, so the mutex orders
// this process's threads. The stream is declared after the lock and is therefore flushed and
// closed before the lock is released. Without a temporary directory the sandbox is still kept and
// traced, just not listed.
void keep_for_inspection(VariantTrace& trace, std::string_view what, SandboxHome& sandbox) {
  static std::mutex list_lock;
  const fs::path path = sandbox.path();
  sandbox.keep();
  trace.kept.emplace_back(std::string(what), path);
  const auto directory = platform::temp_directory();
  if (!directory) return;
  const std::lock_guard lock(list_lock);
  // Appended, so that runs at the same time add whole lines.
  std::ofstream list(*directory / kKeptListName, std::ios::app | std::ios::binary);
  list << fmt::format("{}\t{}\t{}\t{}\n", trace.case_name, trace.variant, what, native_text(path));
}

void walk_variants(const ContractRule& rule, const std::vector<Variant>& variants, const WalkSettings& settings) {
  const std::vector<const Variant*> chosen = selected_variants(variants, settings.only);
  Walk walk(rule.case_name, chosen, settings.keep_failed);
  std::vector<std::thread> helpers;
  // A walk runs at most `at_once` variants; all walks together twice that,
  // so that two cases' walks still run side by side at full width.
  const std::size_t at_once = std::max<std::size_t>(settings.at_once, 1);
  const std::size_t most = 2 * at_once;
  const std::size_t wanted = std::min(chosen.size(), at_once);
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back([&walk, most] { walk.work(most); });
    } catch (const std::system_error&) {
      break;  // fewer at once: the case's own thread takes the rest
    }
  }
  walk.work(most);
  for (std::thread& helper : helpers) helper.join();

  std::string message;
  std::string others;
  std::size_t more = 0;
  std::size_t not_run = 0;
  std::optional<runner::SourcePlace> first_place;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const Outcome& outcome = walk.outcomes()[i];
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (!outcome.ran) ++not_run;
    if (!outcome.failure) continue;
    if (!first_place) {
      first_place = outcome.failure->place;
      message = fmt::format("{}; variant '{}' failed: {}{}", rule.text, chosen[i]->name, outcome.failure->message,
                            failure_details(rule, *chosen[i], outcome.trace, settings));
    } else if (settings.all_failures) {
      message += fmt::format("\n\nvariant '{}' failed too: {}{}", chosen[i]->name, outcome.failure->message,
                             failure_details(rule, *chosen[i], outcome.trace, settings));
    } else {
      ++more;
      others += fmt::format("\n  '{}': {}", chosen[i]->name, cut(std::string(first_line(outcome.failure->message))));
    }
  }
  if (!first_place) return;
  if (more > 0) {
    message +=
        fmt::format("\n\n{} more {} failed too (each reruns alone with its name in {}; {}=1 shows each in full):{}",
                    more, more == 1 ? "variant" : "variants", kVariantSetting, kAllFailuresSetting, others);
  }
  if (not_run > 0) {
    message += fmt::format(
        "\n\n{} {} not run: with {} set, a run was stopped at a time limit, and a tool that hangs would hang on "
        "each",
        not_run, not_run == 1 ? "variant was" : "variants were", kToolTimeBoundSetting);
  }
  runner::fail(std::move(message), *first_place);
}

// The temporary list lives until the call returns, which keeps the pointers into it valid.
void walk_variants(const ContractRule& rule) { walk_variants(rule, rule.variants(), walk_settings()); }

std::string posix_shell_line(const platform::Command& command) {
  std::string line;
  if (command.working_directory) line = "cd " + posix_word(native_text(*command.working_directory)) + " && ";
  if (!command.env_remove.empty()) {
    line += "env";
    for (const std::string& name : command.env_remove) line += " -u " + posix_word(name);
    line += ' ';
  }
  for (const auto& [name, value] : command.env) line += fmt::format("{}={} ", name, posix_word(value));
  line += posix_word(command.arg0 ? *command.arg0 : native_text(command.program));
  for (const std::string& arg : command.args) line += " " + posix_word(arg);
  return line;
}

std::string powershell_line(const platform::Command& command) {
  std::string line;
  if (command.working_directory) line = "Set-Location " + powershell_word(path_text(*command.working_directory)) + "; ";
  for (const std::string& name : command.env_remove)
    line += fmt::format("Remove-Item Env:{} -ErrorAction Ignore; ", name);
  for (const auto& [name, value] : command.env) line += fmt::format("$env:{}={}; ", name, powershell_word(value));
  line += "& " + powershell_word(command.arg0 ? *command.arg0 : path_text(command.program));
  for (const std::string& arg : command.args) line += " " + powershell_word(arg);
  return line;
}

std::string shell_line(const platform::Command& command) {
  return platform::kIsWindows ? powershell_line(command) : posix_shell_line(command);
}

std::string cut(std::string text, std::size_t most) {
  if (text.size() <= most) return text;
  const std::size_t rest = text.size() - most;
  text.resize(most);
  return fmt::format("{} [... {} more bytes]", platform::to_valid_utf8(text), rest);
}

// A case without a match still gets its heading, with a count such as 0 of 5 variants.
std::string variant_listing(const std::vector<ContractRule>& rules, std::string_view only) {
  std::string out;
  for (const ContractRule& rule : rules) {
    const std::vector<Variant> variants = rule.variants();
    const std::vector<const Variant*> chosen = selected_variants(variants, only);
    out += fmt::format("{}: {} ({} of {} variants)\n", rule.case_name, rule.text, chosen.size(), variants.size());
    for (const Variant* variant : chosen) out += fmt::format("  [{}] {}\n", variant->input, variant->name);
  }
  return out;
}

}  // namespace handoff_integration
