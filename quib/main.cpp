// quib: the stand-in messaging tool that the handoff suite runs. It keeps the
// tool's handoff contract and little else: list, whoami, poll and --help over
// listener registrations below the tool's home.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cleanup/child_registry.hpp"
#include "faults.hpp"
#include "handoff/handoff.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/hand_over.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/this_process.hpp"
#include "platform/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using quib::Fault;
using quib::injected;

// Exit codes. The handoff paths use 0, 1, 2 and 42; usage errors use none of them.
constexpr int kExitOk = 0;
// Returned when a live process already serves the polled id; cmd_poll is where that check sits.
constexpr int kExitDuplicate = 1;
// Goes with the HANDOFF_DEFER line that a wrapped poll writes, so the parent can tell this
// deferral from the child's, which ends with 42.
constexpr int kExitWrapperDefer = 2;
constexpr int HANDOFF_DEFER_EXIT_CODE = 42;
constexpr int kExitUsage = 64;
constexpr int kExitInternal = 70;  // an unexpected error inside the tool

// The first line is a banner on its own: run_command finds the first newline to cut it off for the
// fault help_without_banner, so keep it a single line.
constexpr std::string_view kUsage =
    "Vezedud quib messaging\n"
    "\n"
    "Usage:\n"
    "  quib --help                 show this text\n"
    "  quib whoami                 show this executable and its home\n"
    "  quib list [--all]           list online listeners (--all: offline ones too)\n"
    "  quib poll ID listen --once [--psyche] [--setup] --pulse-interval N\n"
    "                              wait up to N seconds for messages for listener ID\n";

// Only the exact text "1" switches a role on. An unset variable, "true" or "01" all read as off.
bool env_is_one(const char* name) { return platform::get_env(name).value_or("") == "1"; }

// Computed once per run by paths() and passed down by reference, so the handoff lookup and the
// commands agree on the same directories.
struct Paths {
  fs::path home;
  fs::path zarn_home;  // ZARN_HOME, else .zarn below the home
  fs::path manifest;   // the host's plugin manifest
};

Paths paths() {
  Paths p;
  // As the platform's own bytes: a home that is not valid UTF-8 is still the home.
  p.home = platform::get_env_path(platform::kHomeVariable).value_or(".");
  if (injected(Fault::home_made_utf8)) {
    p.home = platform::path_from_utf8(platform::to_valid_utf8(platform::path_to_utf8(p.home)));
  }
  const auto zarn = platform::get_env_path("ZARN_HOME");
  p.zarn_home = zarn ? *zarn : p.home / ".zarn";
  p.manifest = p.home / ".claude" / "plugins" / "installed_plugins.json";
  if (injected(Fault::project_manifest_first)) {
    const fs::path project = fs::path(".claude") / "plugins" / "installed_plugins.json";
    std::error_code ec;
    if (fs::exists(project, ec)) p.manifest = project;
  }
  return p;
}

// Without a fault the answer comes from handoff::is_same_file. The two faults compare spelling
// instead: "a/./b" and "a/b" differ by text but match lexically, and two links to one file differ
// under both.
bool same_file(const fs::path& a, const fs::path& b) {
  if (injected(Fault::same_file_by_text)) return a.native() == b.native();
  if (injected(Fault::same_file_lexical)) return a.lexically_normal() == b.lexically_normal();
  return handoff::is_same_file(a, b);
}

// Fault other_plugin_install_path: the first record of any plugin that holds
// an executable of the tool's file name.
[[maybe_unused]] std::optional<fs::path> other_plugin_copy(const handoff::PluginManifest& manifest,
                                                           const fs::path& self) {
  // find() on a JSON value that is not an object returns end(), so a manifest that is an array or
  // a plain number leaves here as well.
  const auto plugins = manifest.find("plugins");
  if (plugins == manifest.end() || !plugins->is_object()) return std::nullopt;
  for (const auto& records : *plugins) {
    if (!records.is_array() || records.empty() || !records[0].is_object()) continue;
    const auto path = records[0].find("installPath");
    if (path == records[0].end() || !path->is_string()) continue;
    // Only a plugin's first record is considered, and the candidate must carry this executable's
    // own file name. A plugin whose directory holds no such executable is passed over and the
    // search goes on.
    fs::path target = platform::path_from_utf8(path->get<std::string>()) / self.filename();
    if (platform::is_executable_file(target) && !same_file(target, self)) return target;
  }
  return std::nullopt;
}

// Faults last_record and keys_without_case: the install path read another way.
[[maybe_unused]] std::optional<std::string> faulty_install_path(const handoff::PluginManifest& manifest) {
  // The checks run in this order because operator[] on a const JSON object requires the key to
  // exist; contains() has to come first.
  if (!manifest.is_object() || !manifest.contains("plugins") || !manifest["plugins"].is_object()) return std::nullopt;
  for (const auto& [key, records] : manifest["plugins"].items()) {
    std::string lower = key;
    // Folds ASCII letters only and does not depend on the locale. "Zarn@Mokett" becomes
    // "zarn@mokett" and then matches under the fault keys_without_case.
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (key != "zarn@mokett" && !(injected(Fault::keys_without_case) && lower == "zarn@mokett")) continue;
    // The first matching key settles the result: when its records are malformed the answer is
    // none, and later keys are not tried.
    if (!records.is_array() || records.empty()) return std::nullopt;
    const auto& record = injected(Fault::last_record) ? records.back() : records.front();
    if (!record.is_object() || !record.contains("installPath") || !record["installPath"].is_string()) {
      return std::nullopt;
    }
    return record["installPath"].get<std::string>();
  }
  return std::nullopt;
}

// Whether `path` itself is a symbolic link (faults that refuse links).
[[maybe_unused]] bool is_link(const fs::path& path) {
  // symlink_status looks at the link itself rather than what it points to. With the error code it
  // does not throw on a missing path, which then simply counts as no link.
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// Fault surrogate_escapes_unreadable: whether the text holds a JSON escape
// of a surrogate ("\\uD800" to "\\uDFFF").
[[maybe_unused]] bool has_surrogate_escape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abAB").find(text[at + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Fault lookup_cached: the first lookup's result, kept in a file below the
// tool's home ("none" or the copy's path) and reused by every later run.
[[maybe_unused]] std::optional<fs::path> cached_lookup(const Paths& p, const std::optional<fs::path>& found) {
  const fs::path cache = p.zarn_home / "handoff-lookup";
  // A kept answer wins over `found`, so a later change of the manifest has no effect until the
  // cache file is gone.
  if (const auto kept = platform::read_file(cache)) {
    if (*kept == "none") return std::nullopt;
    return platform::path_from_utf8(*kept);
  }
  std::error_code ec;
  // The write needs the directory to exist. Neither failure is reported: a run that could not keep
  // its answer still returns the fresh one.
  fs::create_directories(p.zarn_home, ec);
  (void)platform::write_file(cache, found ? platform::path_to_utf8(*found) : "none");
  return found;
}

// Whether `path` is what the tool counts as a copy of itself.
bool is_copy(const fs::path& path) {
  if (injected(Fault::copy_link_ignored) && is_link(path)) return false;
  if (injected(Fault::any_file_is_a_copy)) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
  }
  if (injected(Fault::copy_needs_owner_read)) {
    std::error_code ec;
    if ((fs::status(path, ec).permissions() & fs::perms::owner_read) == fs::perms::none) return false;
  }
  if (injected(Fault::copy_only_when_newer)) {
    // An upgrade-only hand-over: a copy older than the running tool is passed by.
    std::error_code ec;
    const auto self = platform::current_executable();
    if (self && fs::last_write_time(path, ec) < fs::last_write_time(*self, ec)) return false;
  }
  if (injected(Fault::others_exec_only)) {
    std::error_code ec;
    if ((fs::status(path, ec).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
  }
  return platform::is_executable_file(path);
}

// Fault manifest_first_document: the text's first JSON document, whatever
// follows it (a stream read stops there).
[[maybe_unused]] handoff::PluginManifest first_document(const std::string& text) {
  std::istringstream in(text);
  handoff::PluginManifest manifest;
  try {
    in >> manifest;
  } catch (const nlohmann::json::exception&) {
    return handoff::PluginManifest(nlohmann::json::value_t::discarded);
  }
  return manifest;
}

// Fault nesting_limit_16: how deep the text's arrays and objects nest (texts skipped).
[[maybe_unused]] int nesting_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_text) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Fault list_trailing_comma: the text with each comma that only blanks
// separate from a list's end taken out (texts skipped).
[[maybe_unused]] std::string without_trailing_list_commas(std::string_view text) {
  std::string out;
  bool in_text = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_text) {
      if (c == '\\' && i + 1 < text.size()) {
        out += c;
        out += text[++i];
        continue;
      }
      if (c == '"') in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == ',') {
      const std::size_t next = text.find_first_not_of(" \t\r\n", i + 1);
      if (next != std::string_view::npos && text[next] == ']') continue;
    }
    out += c;
  }
  return out;
}

// The copy of the tool that the manifest names, when it exists and is not
// this executable. A missing, unreadable or malformed manifest means none.
std::optional<fs::path> pending_handoff(const Paths& p, const fs::path& self) {
  if (injected(Fault::home_ascii_only)) {
    const std::string home = platform::path_to_utf8(p.home);
    if (std::any_of(home.begin(), home.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return std::nullopt;
    }
  }
  if (injected(Fault::home_link_ignored)) {
    for (fs::path dir = p.home; dir.has_relative_path(); dir = dir.parent_path()) {
      if (is_link(dir)) return std::nullopt;
    }
  }
  if (injected(Fault::host_dir_link_ignored)) {
    if (is_link(p.home / ".claude") || is_link(p.home / ".claude" / "plugins")) return std::nullopt;
  }
  if (injected(Fault::manifest_link_ignored) && is_link(p.manifest)) return std::nullopt;
  auto text = platform::read_file(p.manifest);
  if (!text) return std::nullopt;
  if (injected(Fault::manifest_first_4k) && text->size() > 4096) text->resize(4096);
  if (injected(Fault::surrogate_escapes_unreadable) && has_surrogate_escape(*text)) return std::nullopt;
  if (injected(Fault::keys_by_text) && text->find("\"installPath\"") == std::string::npos) return std::nullopt;
  if (injected(Fault::nesting_limit_16) && nesting_depth(*text) > 16) return std::nullopt;
  if (injected(Fault::list_trailing_comma)) *text = without_trailing_list_commas(*text);
  const auto manifest = injected(Fault::manifest_first_document)
                            ? first_document(*text)
                            : handoff::PluginManifest::parse(*text, nullptr, /*allow_exceptions=*/false,
                                                             /*ignore_comments=*/injected(Fault::comments_in_manifest));
  // The reader takes a NUL byte for the end of the text, but JSON has no
  // place for one: a text that holds one is no JSON document.
  if (manifest.is_discarded() || text->find('\0') != std::string::npos) {
    if (injected(Fault::malformed_manifest_notice)) std::cerr << "HANDOFF: manifest unreadable\n";
    return std::nullopt;
  }
  if (injected(Fault::version_2_only)) {
    if (!manifest.is_object() || manifest.value("version", 0) != 2) return std::nullopt;
  }
  std::optional<std::string> faulty;
  if (injected(Fault::last_record) || injected(Fault::keys_without_case)) faulty = faulty_install_path(manifest);
  const auto install_path = (injected(Fault::last_record) || injected(Fault::keys_without_case))
                                ? (faulty ? std::optional<std::string_view>(*faulty) : std::nullopt)
                                : handoff::extract_install_path(manifest);
  // An empty install path names no directory (not the working directory).
  if (!install_path || install_path->empty()) {
    if (injected(Fault::missing_plugin_notice)) std::cerr << "HANDOFF: plugin not installed\n";
    if (injected(Fault::other_plugin_install_path)) return other_plugin_copy(manifest, self);
    return std::nullopt;
  }
  if (injected(Fault::install_path_ucs2)) {
    // Characters beyond the first plane take four bytes in UTF-8.
    if (std::any_of(install_path->begin(), install_path->end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0xF0; })) {
      return std::nullopt;
    }
  }
  fs::path target = platform::path_from_utf8(*install_path) / self.filename();
  if (injected(Fault::install_dir_link_ignored)) {
    // Every directory on the way, from the install directory up.
    for (fs::path dir = target.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
      if (is_link(dir)) return std::nullopt;
    }
  }
  if (injected(Fault::normalised_install_path)) target = target.lexically_normal();
  if (injected(Fault::copy_in_bin_fallback) && !is_copy(target)) {
    target = target.parent_path() / "bin" / self.filename();
  }
  if (!is_copy(target) && !injected(Fault::no_binary_check)) {
    if (injected(Fault::other_plugin_install_path)) return other_plugin_copy(manifest, self);
    return std::nullopt;
  }
  if (same_file(target, self) && !injected(Fault::no_same_file_check)) return std::nullopt;
  return target;
}

// The process id recorded in a listener's info.json, if any.
std::optional<std::uint32_t> registered_pid(const fs::path& listener) {
  if (injected(Fault::registration_link_ignored)) {
    // The listener's directory, quibery and the tool's home below the home.
    if (is_link(listener) || is_link(listener.parent_path()) || is_link(listener.parent_path().parent_path())) {
      return std::nullopt;
    }
  }
  auto text = platform::read_file(listener / "info.json");
  if (!text) return std::nullopt;
  if (injected(Fault::info_first_512) && text->size() > 512) text->resize(512);
  const auto info = nlohmann::json::parse(*text, nullptr, false);
  if (!info.is_object() || text->find('\0') != std::string::npos) return std::nullopt;
  const auto pid = info.find("pid");
  if (pid == info.end() || !pid->is_number_unsigned()) return std::nullopt;
  return pid->get<std::uint32_t>();
}

// `id` has to stay the first member: parse_poll builds the struct with PollArgs{args[1]}, and the
// rest keep their defaults.
struct PollArgs {
  std::string id;
  bool psyche = false;
  bool setup = false;
  unsigned interval_seconds = 0;
};

// poll ID listen --once [--psyche] [--setup] --pulse-interval N
std::optional<PollArgs> parse_poll(const std::vector<std::string>& args, std::string& error) {
  if (args.size() < 3 || args[2] != "listen") {
    error = "poll needs a listener id and the mode 'listen'";
    return std::nullopt;
  }
  PollArgs poll{args[1]};
  bool once = false;
  bool interval = false;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--once") {
      once = true;
    } else if (args[i] == "--psyche") {
      poll.psyche = true;
    } else if (args[i] == "--setup") {
      poll.setup = true;
    } else if (args[i] == "--pulse-interval" && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos) {
        error = fmt::format("invalid --pulse-interval '{}'", value);
        return std::nullopt;
      }
      poll.interval_seconds = static_cast<unsigned>(std::stoul(value));
      interval = true;
    } else {
      error = fmt::format("unexpected poll argument '{}'", args[i]);
      return std::nullopt;
    }
  }
  if (!once || !interval || poll.id.empty() || poll.id.find_first_of("/\\") != std::string::npos || poll.id == "." ||
      poll.id == ".." || (injected(Fault::id_limit_in_bytes) && poll.id.size() > 100)) {
    error = "poll needs a plain listener id, --once and --pulse-interval N";
    return std::nullopt;
  }
  return poll;
}

// The text goes to standard error, which keeps standard output empty for a caller that parses it.
int usage_error(const std::string& message) {
  std::cerr << "quib: " << message << "\n\n" << kUsage;
  return kExitUsage;
}

int cmd_whoami(const Paths& p, const fs::path& self) {
  std::cout << "quib " << platform::path_to_utf8(self) << "\nhome: " << platform::path_to_utf8(p.home) << '\n';
  return kExitOk;
}

int cmd_list(const Paths& p, bool all) {
  std::vector<std::string> lines;
  std::error_code ec;
  if (injected(Fault::list_locks_the_home)) {
    // A directory made or found at once: held for a second, as a slow list would.
    fs::create_directories(p.zarn_home, ec);
    if (!fs::create_directory(p.zarn_home / "list.lock", ec)) {
      std::cerr << "quib: another list is running\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    fs::remove(p.zarn_home / "list.lock", ec);
  }
  for (const auto& entry : fs::directory_iterator(p.zarn_home / "quibery", ec)) {
    if (!entry.is_directory(ec)) continue;
    if (injected(Fault::list_skips_linked_listeners) && entry.is_symlink(ec)) continue;
    const auto pid = registered_pid(entry.path());
    const bool online = pid && platform::process_alive(*pid);
    if (online || all) {
      lines.push_back(
          fmt::format("{}\t{}", platform::path_to_utf8(entry.path().filename()), online ? "online" : "offline"));
    }
  }
  if (injected(Fault::list_says_trampoline)) std::cerr << "no trampoline configured\n";
  if (injected(Fault::list_exit_3)) return 3;
  if (lines.empty() && !all) {
    (injected(Fault::hint_on_stdout) ? std::cout : std::cerr)
        << "No online listeners. Pass --all to include offline.\n";
    return kExitOk;
  }
  for (const auto& line : lines) std::cout << line << '\n';
  return kExitOk;
}

// Fault ids_beyond_plane_unmatched: whether the id holds characters of four UTF-8 bytes.
[[maybe_unused]] bool beyond_the_first_plane(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

// Fault duplicate_ascii_ids_only: whether the id holds letters outside ASCII.
[[maybe_unused]] bool beyond_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Faults inbox_capped_256, poll_drops_bad_names and poll_drops_temporary_files: inbox files deleted.
[[maybe_unused]] void drop_inbox_files(const fs::path& inbox) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(inbox, ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool bad_name = !platform::is_valid_utf8(platform::path_to_utf8(files[i].filename()));
    const bool temporary = files[i].extension() == ".tmp" || files[i].extension() == ".part";
    if ((injected(Fault::inbox_capped_256) && i >= 256) || (injected(Fault::poll_drops_bad_names) && bad_name) ||
        (injected(Fault::poll_drops_temporary_files) && temporary)) {
      fs::remove_all(files[i], ec);
    }
  }
}

int cmd_poll(const Paths& p, const PollArgs& poll, bool handoff_child, [[maybe_unused]] bool guarded) {
  const fs::path listener = p.zarn_home / "quibery" / platform::path_from_utf8(poll.id);
  // The duplicate guard: another live process already listens for this id.
  // A handoff child runs on behalf of that listener and skips it.
  const bool skipped = (injected(Fault::guard_skips_duplicate) && guarded) ||
                       (injected(Fault::duplicate_ascii_ids_only) && beyond_ascii(poll.id)) ||
                       (injected(Fault::ids_beyond_plane_unmatched) && beyond_the_first_plane(poll.id));
  if ((!handoff_child || injected(Fault::child_duplicate_guard)) && !skipped) {
    const auto pid = registered_pid(listener);
    if (pid && *pid != platform::current_process_id() && platform::process_alive(*pid) &&
        !injected(Fault::no_duplicate_guard)) {
      std::cerr << fmt::format("DUPLICATE: listener '{}' is already served by process {}\n", poll.id, *pid);
      return injected(Fault::duplicate_exit_0) ? kExitOk : kExitDuplicate;
    }
  }
  const fs::path inbox = listener / "inbox";
  std::error_code ec;
  if (poll.setup) fs::remove_all(inbox, ec);  // only an explicit --setup resets the inbox
  fs::create_directories(inbox, ec);
  // Messages stay in the inbox; delivering does not delete them.
  if (injected(Fault::poll_cleans_inbox)) {
    std::vector<fs::path> junk;
    for (const auto& entry : fs::directory_iterator(inbox, ec)) {
      if (entry.path().extension() != ".msg") junk.push_back(entry.path());
    }
    for (const auto& file : junk) fs::remove_all(file, ec);
  }
  if (injected(Fault::inbox_capped_256) || injected(Fault::poll_drops_bad_names) ||
      injected(Fault::poll_drops_temporary_files)) {
    drop_inbox_files(inbox);
  }
  std::vector<std::string> messages;
  for (const auto& entry : fs::directory_iterator(inbox, ec)) {
    if (entry.is_regular_file(ec)) messages.push_back(platform::path_to_utf8(entry.path().filename()));
  }
  if (injected(Fault::child_poll_exit_1)) {
    if (handoff_child) return kExitDuplicate;
  }
  if (!messages.empty()) {
    for (const auto& m : messages) std::cout << "MESSAGE " << m << '\n';
    if (injected(Fault::poll_wipes_inbox)) fs::remove_all(inbox, ec);
    return kExitOk;
  }
  std::this_thread::sleep_for(std::chrono::seconds(poll.interval_seconds));
  if (injected(Fault::wrapper_poll_exit_3)) return 3;
  (injected(Fault::pulse_on_stderr) ? std::cerr : std::cout) << "PULSE_TRIGGER\n";
  return kExitOk;
}

// The roles that the control variables give a run.
struct Roles {
  // The members read the environment as the object is constructed, so declaring a Roles is enough
  // to take a snapshot, and later decisions in the run all see the same values.
  bool handoff_child = env_is_one("QUIB_HANDOFF_CHILD");
  bool wrapped = env_is_one("QUIB_UNDER_WRAPPER");
  bool guarded = env_is_one("ZARN_TRAMPOLINE_GUARD");
};

// What a run does about a pending handoff, decided before anything is done.
// A handoff child or a wrapped run never trampolines: their parent decides.
enum class Step { command, defer_as_child, defer_as_wrapped, trampoline };

// `registered`: whether the polled id has a registration (fault
// child_defers_only_registered); `help`: whether the command is --help
// (fault guard_only_for_help).
Step decide(const Roles& roles, bool pending, bool polling, [[maybe_unused]] bool registered,
            [[maybe_unused]] bool help) {
  if (injected(Fault::wrapper_guard_defers)) {
    if (roles.wrapped && roles.guarded && polling) return Step::defer_as_wrapped;
  }
  // Without a pending copy the roles make no difference to the step, and the command runs here.
  if (!pending) return Step::command;
  // The child role is tested before the wrapped one, so a poll with both variables set defers as a
  // child and exits with 42, not 2.
  if (roles.handoff_child) {
    if (injected(Fault::child_defers_only_registered)) {
      if (!registered) return Step::command;
    }
    // Only a poll can defer, since the marker line has to name a listener id. A child asked for
    // whoami or list answers it itself, even with a newer target pending.
    return polling && !injected(Fault::child_no_defer) ? Step::defer_as_child : Step::command;
  }
  if (roles.wrapped) return polling ? Step::defer_as_wrapped : Step::command;
  // trampoline() sets the guard for the copy it starts. If that copy in turn finds something
  // pending, the guard makes it run the command, so a manifest that names yet another copy cannot
  // cause an endless chain.
  const bool guarded = roles.guarded && !(injected(Fault::guard_only_for_help) && !help);
  if ((!guarded || injected(Fault::ignore_guard)) && !injected(Fault::never_trampoline)) return Step::trampoline;
  return Step::command;
}

// Fault hand_over_marks_the_home: a hand-over leaves a mark below the home,
// as a guard against loops would, and no later one hands over there.
[[maybe_unused]] bool first_hand_over_here(const Paths& p) {
  std::error_code ec;
  fs::create_directories(p.zarn_home, ec);
  return fs::create_directory(p.zarn_home / "handing-over", ec);
}

// Fault deferral_id_cut_at_dot: the id a deferral marker names.
std::string marked_id(const std::string& id) {
  if (!injected(Fault::deferral_id_cut_at_dot) || !beyond_ascii(id)) return id;
  return id.substr(0, id.find('.'));
}

int defer_as_child(const PollArgs& poll) {
  if (injected(Fault::bubble_after_interval)) {
    std::this_thread::sleep_for(std::chrono::seconds(poll.interval_seconds));
  }
  if (injected(Fault::child_relay)) std::cerr << "HANDOFF:" << poll.id << " target=relay\n";
  if (injected(Fault::child_hangs)) std::this_thread::sleep_for(std::chrono::hours(1));
  std::cerr << (injected(Fault::bubble_with_space) ? "HANDOFF_BUBBLE: " : "HANDOFF_BUBBLE:") << marked_id(poll.id)
            << (injected(Fault::bubble_id_suffix) ? "-2\n" : "\n");
  return HANDOFF_DEFER_EXIT_CODE;
}

int defer_as_wrapped(const PollArgs& poll) {
  if (injected(Fault::wrapper_relay)) std::cerr << "HANDOFF:" << poll.id << " target=relay\n";
  std::string id = marked_id(poll.id);
  if (injected(Fault::defer_id_lowercased)) {
    for (char& c : id) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::cerr << "HANDOFF_DEFER:" << (injected(Fault::wrapper_defer_wrong_id) ? "other-id" : id)
            << (injected(Fault::defer_id_suffix) ? "-2\n" : "\n");
  return injected(Fault::wrapper_exit_42) ? HANDOFF_DEFER_EXIT_CODE : kExitWrapperDefer;
}

// Faults copy_failure_exit_70 and copy_failure_fallback: the copy runs as a
// child whose output is passed on; its exit code, or nothing when it did not run.
[[maybe_unused]] std::optional<int> run_copy_as_child(const fs::path& to, const std::vector<std::string>& args) {
  platform::Command command;
  command.program = to;
  command.args = args;
  command.env = {{"ZARN_TRAMPOLINE_GUARD", "1"}};
  const auto done = cleanup::run_captured_process(command);
  if (!done) return std::nullopt;
  std::cout << done->out;
  std::cerr << done->err;
  return done->exit_code;
}

// Hands the invocation over to `target` with the guard set and returns its
// exit code; nothing when the hand-over failed (said on standard error).
std::optional<int> trampoline(const fs::path& target, const fs::path& self, const std::vector<std::string>& args) {
  const std::string shown = injected(Fault::marker_without_target)    ? "(installed copy)"
                            : injected(Fault::marker_other_directory) ? platform::path_to_utf8(self)
                                                                      : platform::path_to_utf8(target);
  std::cerr << "HANDOFF: trampoline -> " << shown << std::endl;
  if (injected(Fault::forwarded_exit_2)) return kExitWrapperDefer;
  if (injected(Fault::trampoline_runs_itself)) return std::nullopt;
  const fs::path to = injected(Fault::exec_failure)         ? target / "missing"
                      : injected(Fault::trampoline_to_self) ? self
                                                            : target;
  std::vector<std::string> forwarded = args;
  if (injected(Fault::args_sorted)) std::sort(forwarded.begin(), forwarded.end());
  if (injected(Fault::empty_args_dropped)) std::erase(forwarded, std::string());
  if (injected(Fault::args_first_32) && forwarded.size() > 32) forwarded.resize(32);
  if (injected(Fault::args_first_512) && forwarded.size() > 512) forwarded.resize(512);
  for (std::string& arg : forwarded) {
    if (injected(Fault::long_args_cut) && arg.size() > 4096) arg.resize(4096);
    if (injected(Fault::args_made_utf8)) arg = platform::to_valid_utf8(arg);
  }
  if (injected(Fault::copy_failure_exit_70)) {
    const auto code = run_copy_as_child(to, forwarded);
    if (!code) return std::nullopt;
    return *code == 0 ? kExitOk : kExitInternal;
  }
  if (injected(Fault::copy_failure_fallback)) {
    // A copy that failed is followed by the tool's own command.
    if (run_copy_as_child(to, forwarded) == 0) return kExitOk;
    return std::nullopt;
  }
  const auto code = platform::hand_over(to, forwarded, {{"ZARN_TRAMPOLINE_GUARD", "1"}});
  if (code) return *code;
  std::cerr << "trampoline " << platform::kHandOverVerb << " failed: " << code.error().describe() << '\n';
  return std::nullopt;
}

int run_command(const std::vector<std::string>& args, const Paths& p, const fs::path& self,
                const std::optional<PollArgs>& poll, const Roles& roles, bool pending) {
  if (injected(Fault::guard_says_trampoline)) {
    if (roles.guarded) std::cerr << "trampoline guarded\n";
  }
  if (injected(Fault::wrapper_defer_always)) {
    if (roles.wrapped && poll && !pending) std::cerr << "HANDOFF_DEFER:" << poll->id << '\n';
  }
  // run() has already turned away an empty argument list, so the first element exists.
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    const std::string_view usage = kUsage;
    std::cout << (injected(Fault::help_without_banner) ? usage.substr(usage.find('\n') + 1) : usage);
    return injected(Fault::help_exit_1) ? 1 : kExitOk;
  }
  if (command == "whoami") return cmd_whoami(p, self);
  if (command == "list") {
    const bool all = args.size() == 2 && args[1] == "--all";
    // "list --all x" and "list x" both end here. Since this runs after the handoff decision, a
    // pending copy receives such arguments first and judges them itself.
    if (args.size() > 2 || (args.size() == 2 && !all)) return usage_error("list takes only --all");
    return cmd_list(p, all);
  }
  // run() lets through only the commands handled above and poll, and for poll it has parsed the
  // arguments, so the optional holds a value here. A new command needs a branch above this line as
  // well as an entry in run().
  return cmd_poll(p, *poll, roles.handoff_child, roles.guarded);
}

// The running executable; with fault self_from_arg0, the name the tool was
// given for itself, taken as a path from the working directory.
platform::Result<fs::path> running_executable([[maybe_unused]] const std::string& arg0) {
  if (injected(Fault::self_from_arg0)) return fs::absolute(platform::path_from_utf8(arg0));
  return platform::current_executable();
}

int run(const std::string& arg0, const std::vector<std::string>& args) {
  if (args.empty()) return usage_error("no command given");
  const std::string& command = args[0];
  const auto self = running_executable(arg0);
  if (!self) {
    std::cerr << "quib: cannot find its own executable: " << self.error().describe() << '\n';
    return kExitUsage;
  }
  const Paths p = paths();

  std::optional<PollArgs> poll;
  if (command == "poll") {
    std::string error;
    poll = parse_poll(args, error);
    if (!poll) return usage_error(error);
  } else if (command != "--help" && command != "-h" && command != "whoami" && command != "list") {
    return usage_error(fmt::format("unknown command '{}'", command));
  }

  if (injected(Fault::help_before_hand_over)) {
    if (command == "--help" || command == "-h") {
      std::cout << kUsage;
      return kExitOk;
    }
  }

  // The handoff decision comes before any command runs.
  const Roles roles;
  auto target = pending_handoff(p, *self);
  if (injected(Fault::lookup_cached)) target = cached_lookup(p, target);
  const bool registered = injected(Fault::child_defers_only_registered) && poll &&
                          registered_pid(p.zarn_home / "quibery" / platform::path_from_utf8(poll->id));
  switch (decide(roles, target.has_value(), poll.has_value(), registered, command == "--help" || command == "-h")) {
    case Step::defer_as_child: return defer_as_child(*poll);
    case Step::defer_as_wrapped: return defer_as_wrapped(*poll);
    case Step::trampoline:
      if (injected(Fault::hand_over_marks_the_home) && !first_hand_over_here(p)) break;
      if (const auto code = trampoline(*target, *self, args)) return *code;
      break;
    case Step::command: break;
  }
  return run_command(args, p, *self, poll, roles, target.has_value());
}

}  // namespace

int main() {
  auto arguments = platform::process_arguments();
  if (!arguments) {
    std::cerr << "quib: cannot read the command line: " << arguments.error().describe() << '\n';
    return kExitInternal;
  }
  std::vector<std::string> args = std::move(*arguments);
  std::string arg0;
  if (!args.empty()) {
    arg0 = std::move(args.front());
    args.erase(args.begin());
  }
  int code = kExitInternal;
  try {
    code = run(arg0, args);
  } catch (const std::exception& e) {
    std::cerr << "quib: " << e.what() << '\n';
  }
  std::cout.flush();
  return code;
}
