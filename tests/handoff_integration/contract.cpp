#include "contract.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fixtures.hpp"
#include "handoff/handoff.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/check.hpp"
#include "runner/escape.hpp"
#include "tool_exe_path.hpp"
#include "tool_run.hpp"

namespace handoff_integration {

namespace fs = std::filesystem;
using runner::check;
using runner::failure_text;

namespace {

// ---------------------------------------------------------------------------
// The places of one variant

// A name that a careless tool mangles: blanks, a quote, a shell variable and
// letters outside ASCII (all of them allowed in a Windows file name too).
constexpr std::string_view kOddName = "it's \u00e9t\u00e9 $HOME \u65e5\u672c";

// Names beyond the first plane of Unicode: four bytes each in UTF-8, a
// surrogate pair each in UTF-16 and in JSON's escapes.
constexpr std::string_view kBeyondTheFirstPlane = "plane \U0001F600 \U00010348";

constexpr std::string_view kHelpBanner = "Vezedud quib messaging";
constexpr std::string_view kNoListenersHint = "No online listeners. Pass --all to include offline.";
constexpr int kHandoffDeferExitCode = 42;

// The directories that a manifest may name.
struct Places {
  fs::path install_dir;  // where the installed copy lies (or what stands in its place)
  fs::path decoy_dir;    // another copy that only a wrong reading of the manifest finds
  fs::path program_dir;  // the running tool's directory, spelt as the tool was started
  fs::path tool_dir;     // the running tool's own directory
  fs::path scratch;      // the variant's own directory for links and decoys
};

// What lies at the install path: the copy of the tool's name (empty when
// nothing executable of that name is there) and the file it records its run in.
struct Installed {
  fs::path copy;
  fs::path record;
};

class Originals;

// The manifest's text for these places; none: no manifest file.
using ManifestShape = std::function<std::optional<std::string>(const Places&)>;
// Fills the install directory (`scratch` is a private directory for links' targets).
using Install = std::function<Installed(const fs::path& install_dir, const fs::path& scratch, Originals&)>;
// The program path the tool is started by (`scratch` as above).
using Reach = std::function<fs::path(const fs::path& scratch, Originals&)>;
// Rearranges what lies below the home (host files, registrations) once it is
// written (`scratch` as above).
using Relink = std::function<void(const fs::path& home, const fs::path& scratch)>;
// What changes between a first run and the judged one: the install
// directory's new content.
using Change = std::function<Installed(const Places&, Originals&)>;

// Where a symbolic link stands on the way to the home the tool is given.
enum class HomeLink { none, home, parent };

// One run of the tool: every input a rule leaves open.
struct Setup {
  std::string name;
  std::string input = "nothing";  // the input this setup varies, for listings
  std::string home_dir;           // the home is this directory inside a sandbox; empty: the sandbox itself
  std::string install_dir;        // likewise for the install directory
  Reach reach;
  ManifestShape manifest;
  bool decoy = false;  // make the decoy copy for the manifest to name
  Install install;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string id = "contract-id";
  std::string interval = "2";
  bool registered = false;                                 // a listener `id` registered by this (live) process
  std::vector<std::pair<std::string, std::string>> inbox;  // message files: name and content
  std::string copy_exit;                                   // the exit code the installed copy ends with; empty: 0
  HomeLink home_link = HomeLink::none;                     // a symbolic link on the way to the tool's home
  Relink relink;                                           // links put in place of files or directories below the home
  Change change;                                           // a first run, then this change, then the judged run
};

fs::path tool_path() { return platform::path_from_utf8(tool_exe_path()); }

fs::path tool_file_name() { return tool_path().filename(); }

fs::path tool_directory(runner::SourcePlace place = runner::SourcePlace::current()) {
  const fs::path tool = tool_path();
  return runner::must_have(tool.has_parent_path() ? std::optional(tool.parent_path()) : std::nullopt, place);
}

// Whether this system lets us make symbolic links here (Windows needs a right for them).
bool symlinks_allowed() {
  static const bool allowed = [] {
    const SandboxHome probe;
    std::error_code ec;
    fs::create_directory_symlink(probe.path(), probe.path() / "link", ec);
    return !ec;
  }();
  return allowed;
}

void make_symlink(const fs::path& target, const fs::path& link,
                  runner::SourcePlace place = runner::SourcePlace::current()) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  if (ec) fail_setup(platform::error_from("symlink", ec, path_text(link)), place);
}

// One copy of the recorder and one of the tool for a whole case, in a sandbox
// of its own. Variants get hard links to them (copies where the file system
// has none), so that a case copies each program once, not once per variant,
// and nothing outside a sandbox is ever linked.
class Originals {
 public:
  enum class Program { recorder, tool };

  // The program placed in `dir` under the tool's file name; its path.
  fs::path place(Program program, const fs::path& dir, runner::SourcePlace place = runner::SourcePlace::current()) {
    const fs::path original = original_of(program, place);
    const fs::path target = dir / tool_file_name();
    std::error_code ec;
    fs::create_hard_link(original, target, ec);
    return ec ? install_as_tool(original, dir, place) : target;
  }

 private:
  // Made by the first variant that needs it. A failure ends that variant and
  // leaves the original unmade for the next to try (a plain lock, not
  // call_once, which some thread libraries leave stuck when the call throws).
  fs::path original_of(Program program, runner::SourcePlace place) {
    const std::lock_guard lock(mutex_);
    fs::path& original = program == Program::recorder ? recorder_ : tool_;
    if (!original.empty()) return original;
    if (!box_) box_.emplace(place);
    const fs::path home = box_->path() / (program == Program::recorder ? "recorder" : "tool");
    make_directories(home, place);
    original = install_as_tool(program == Program::recorder ? recorder_exe_path() : tool_path(), home, place);
    return original;
  }

  std::mutex mutex_;
  std::optional<SandboxHome> box_;
  fs::path recorder_;
  fs::path tool_;
};

// Moves `from` to `to`; a failure ends the variant with the setup-failure text.
void move_entry(const fs::path& from, const fs::path& to, runner::SourcePlace place = runner::SourcePlace::current()) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) fail_setup(platform::error_from("rename", ec, path_text(from)), place);
}

// A path with one more separator before its last piece.
fs::path doubled_separator(const fs::path& path) {
  const std::string sep(1, platform::kPathSeparator);
  return platform::path_from_utf8(native_text(path.parent_path()) + sep + sep + native_text(path.filename()));
}

std::string upper_case(const fs::path& path) {
  std::string text = native_text(path);
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// The whole world of one variant, removed when it goes: the home, the
// install directory, and a scratch directory for decoys, links and copies.
class World {
 public:
  World(const Setup& setup, Originals& originals, runner::SourcePlace place = runner::SourcePlace::current())
      : home_box_(place), install_box_(place), scratch_(place), originals_(originals), change_(setup.change) {
    home_ = setup.home_dir.empty() ? home_box_.path() : home_box_.path() / platform::path_from_utf8(setup.home_dir);
    places_.install_dir = setup.install_dir.empty() ? install_box_.path()
                                                    : install_box_.path() / platform::path_from_utf8(setup.install_dir);
    make_directories(places_.install_dir, place);
    places_.tool_dir = tool_directory(place);
    places_.scratch = scratch_.path();
    program_ = setup.reach ? setup.reach(scratch_.path(), originals) : tool_path();
    places_.program_dir = program_.parent_path();
    if (setup.decoy) {
      places_.decoy_dir = scratch_.path() / "decoy";
      make_directories(places_.decoy_dir, place);
      originals.place(Originals::Program::recorder, places_.decoy_dir, place);
    }
    if (setup.install) installed_ = setup.install(places_.install_dir, scratch_.path(), originals);
    if (!setup.copy_exit.empty()) write_file(installed_.record.parent_path() / "exit-code.txt", setup.copy_exit, place);
    const std::optional<std::string> manifest = setup.manifest ? setup.manifest(places_) : std::nullopt;
    make_directories(home_, place);
    write_host_files(home_, manifest, place);
    if (setup.registered) {
      const fs::path inbox = register_listener(home_, setup.id, place) / "inbox";
      for (const auto& [file, content] : setup.inbox)
        write_file(inbox / platform::path_from_utf8(file), content, place);
    }
    if (setup.relink) setup.relink(home_, scratch_.path());
    if (setup.home_link == HomeLink::home) {
      make_symlink(home_, scratch_.path() / "home", place);
      home_ = scratch_.path() / "home";
    } else if (setup.home_link == HomeLink::parent) {
      make_symlink(home_.parent_path(), scratch_.path() / "parent", place);
      home_ = scratch_.path() / "parent" / home_.filename();
    }
  }

  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // A world whose variant fails keeps its sandboxes when the walk is told
  // to, and says where in the variant's trace.
  ~World() {
    if (std::uncaught_exceptions() <= exceptions_at_start_) return;
    VariantTrace* trace = current_variant_trace();
    if (trace == nullptr || !trace->keep_failed) return;
    const std::pair<const char*, SandboxHome*> boxes[] = {
        {"home", &home_box_}, {"install directory", &install_box_}, {"links, copies and decoys", &scratch_}};
    for (const auto& [what, box] : boxes) keep_for_inspection(*trace, what, *box);
  }

  // Runs the tool in this world; the first run of a world with a change
  // runs it once more after the change, and that second run counts.
  ToolRun run(platform::Command command, std::string_view what, runner::SourcePlace place) {
    if (change_) {
      note(command);
      (void)run_tool(command, fmt::format("{} (the first run)", what), place);
      installed_ = change_(places_, originals_);
      change_ = nullptr;
    }
    note(command);
    return run_tool(command, what, place);
  }

  const fs::path& home() const { return home_; }
  const Places& places() const { return places_; }
  const Installed& installed() const { return installed_; }

  // The tool's command for this world: its program, the home, `args` and `env`.
  platform::Command command(const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env) const {
    platform::Command command = tool_command(home_);
    command.program = program_;
    command.args = args;
    command.env.insert(command.env.end(), env.begin(), env.end());
    return command;
  }

  // What the installed copy or the decoy recorded, when either ran.
  std::optional<std::string> copy_record() const { return record_at(installed_.record); }
  std::optional<std::string> decoy_record() const {
    return places_.decoy_dir.empty() ? std::nullopt : record_at(places_.decoy_dir / "recorded.txt");
  }

 private:
  static std::optional<std::string> record_at(const fs::path& file) {
    if (file.empty()) return std::nullopt;
    auto text = platform::read_file(file);
    return text ? std::optional(std::move(*text)) : std::nullopt;
  }

  static void note(const platform::Command& command) {
    if (VariantTrace* trace = current_variant_trace()) trace->runs.push_back(command);
  }

  SandboxHome home_box_;
  SandboxHome install_box_;
  SandboxHome scratch_;
  Originals& originals_;
  Change change_;
  int exceptions_at_start_ = std::uncaught_exceptions();
  fs::path home_;
  fs::path program_;
  Places places_;
  Installed installed_;
};

// ---------------------------------------------------------------------------
// Reading what the tool left

// A value of the record as the recorder escaped it: "\\n", "\\r" and "\\\\"
// stand for a line break, a carriage return and a backslash.
std::string recorded_value(std::string_view escaped) {
  std::string value;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\' || i + 1 == escaped.size()) {
      value += escaped[i];
      continue;
    }
    const char next = escaped[++i];
    value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return value;
}

// The argument lines of a recorder's record, in order.
std::vector<std::string> recorded_arguments(std::string_view record) {
  std::vector<std::string> args;
  for (std::size_t start = 0; start < record.size();) {
    const std::size_t end = std::min(record.find('\n', start), record.size());
    const std::string_view line = record.substr(start, end - start);
    if (line.starts_with("arg ")) args.push_back(recorded_value(line.substr(4)));
    start = end + 1;
  }
  return args;
}

// The rest of the line after the first `marker` in `text`, without the
// blanks and the one pair of quotes around it; or of as many lines as
// `lines`, for a path that holds line breaks itself.
std::optional<std::string_view> text_after(std::string_view text, std::string_view marker, std::size_t lines = 1) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  std::size_t end = 0;
  for (std::size_t line = 0; line < lines && end != std::string_view::npos; ++line) {
    end = rest.find('\n', line == 0 ? 0 : end + 1);
  }
  rest = rest.substr(0, end);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
  if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front()) {
    rest = rest.substr(1, rest.size() - 2);
  }
  return rest;
}

// Whether `text` names `file`: holds its path, or is a path of the same file.
bool names_file(std::string_view text, const fs::path& file) {
  return contains(text, path_text(file)) || handoff::is_same_file(platform::path_from_utf8(text), file);
}

// Whether `text` holds `marker` and each one is followed by exactly `id`
// and then a blank, a line end or the end of the text.
bool markers_name_exactly(std::string_view text, std::string_view marker, std::string_view id) {
  bool found = false;
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    const std::string_view rest = text.substr(at + marker.size());
    if (!rest.starts_with(id)) return false;
    const std::string_view after = rest.substr(id.size());
    if (!after.empty() && after.front() != '\n' && after.front() != '\r' && after.front() != ' ' &&
        after.front() != '\t') {
      return false;
    }
    found = true;
  }
  return found;
}

// An argument as a reader can tell it apart: quoted with escapes, each byte
// that is not part of a UTF-8 character as "\xNN".
std::string shown_argument(std::string_view arg) {
  if (platform::is_valid_utf8(arg)) return runner::debug_text(arg);
  std::string out = "\"";
  for (std::string_view rest = arg; !rest.empty();) {
    const auto [c, n] = platform::next_code_point(rest);
    const std::string_view piece = rest.substr(0, n);
    if (c == 0xFFFD && !piece.starts_with("\xEF\xBF\xBD")) {
      for (const char byte : piece) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(byte));
    } else {
      const std::string quoted = runner::debug_text(piece);
      out.append(quoted, 1, quoted.size() - 2);
    }
    rest.remove_prefix(n);
  }
  return out + "\"";
}

// Arguments as a reader can tell them apart: each quoted with escapes.
std::string argument_list(const std::vector<std::string>& args) {
  std::vector<std::string> shown;
  shown.reserve(args.size());
  for (const std::string& arg : args) shown.push_back(shown_argument(arg));
  return fmt::format("[{}]", fmt::join(shown, ", "));
}

// What a run was given against what it should have been given: both lists
// whole when they are short, else their sizes and where they first differ.
std::string argument_difference(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  constexpr std::size_t kWhole = 2048;
  const std::string expected_text = argument_list(expected);
  const std::string got_text = argument_list(got);
  if (expected_text.size() + got_text.size() <= kWhole) {
    return fmt::format("the original arguments {}; it got {}", expected_text, got_text);
  }
  const auto first_difference = std::ranges::mismatch(expected, got);
  const auto at = static_cast<std::size_t>(first_difference.in1 - expected.begin());
  const auto shown_at = [](const std::vector<std::string>& args, std::size_t i) {
    if (i == args.size()) return std::string("nothing");
    std::string text = shown_argument(args[i]);
    if (text.size() > 200) text = fmt::format("{}... ({} bytes)", text.substr(0, 200), args[i].size());
    return text;
  };
  return fmt::format("the original {} arguments; it got {}, the first difference at argument {}: {} expected, {} got",
                     expected.size(), got.size(), at, shown_at(expected, at), shown_at(got, at));
}

std::string escaped(const fs::path& path) { return runner::json_escape(path_text(path)); }

// Replaces "@DIR@", "@DECOY@", "@TOOL_DIR@" in `shape` by the escaped places.
std::string fill(std::string_view shape, const Places& places) {
  std::string text(shape);
  const std::pair<std::string_view, const fs::path*> slots[] = {
      {"@DIR@", &places.install_dir}, {"@DECOY@", &places.decoy_dir}, {"@TOOL_DIR@", &places.tool_dir}};
  for (const auto& [slot, path] : slots) {
    for (std::size_t at = text.find(slot); at != std::string::npos; at = text.find(slot, at)) {
      const std::string value = escaped(*path);
      text.replace(at, slot.size(), value);
      at += value.size();
    }
  }
  return text;
}

ManifestShape shape(std::string text) {
  return [text = std::move(text)](const Places& places) { return std::optional(fill(text, places)); };
}

// The manifest the fixtures write, naming `dir` of the places.
ManifestShape standard_manifest(fs::path Places::*dir) {
  return [dir](const Places& places) { return std::optional(manifest_json(places.*dir)); };
}

// A JSON text of `text` in which every character but '/' is a \u escape (a
// pair for those beyond the first plane) and every '/' is "\/".
std::string json_with_unicode_escapes(std::string_view text) {
  std::string out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto [c, n] = platform::next_code_point(rest);
    if (c == U'/') {
      out += "\\/";
    } else if (c < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      const char32_t v = c - 0x10000;
      out += fmt::format("\\u{:04X}\\u{:04X}", static_cast<unsigned>(0xD800 + (v >> 10)),
                         static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
    rest.remove_prefix(n);
  }
  return out;
}

// ---------------------------------------------------------------------------
// What lies at the install path

// The recorder under the tool's file name: it records its run beside itself.
Installed recorder_copy(const fs::path& dir, const fs::path&, Originals& originals) {
  const fs::path copy = originals.place(Originals::Program::recorder, dir);
  return {copy, dir / "recorded.txt"};
}

// The recorder copy with things beside it that are no copy of the tool.
Installed recorder_with_neighbours(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  const std::string name = native_text(tool_file_name());
  make_directories(dir / platform::path_from_utf8(name + ".d"));
  write_file(dir / platform::path_from_utf8(name + ".old"), "not a program");
  write_file(dir / platform::path_from_utf8("README " + std::string(kOddName)), "notes");
  return recorder_copy(dir, scratch, originals);
}

// A symbolic link of the tool's name to a recorder elsewhere: it records
// beside the file it links to.
Installed linked_recorder(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  const fs::path real_dir = scratch / "real";
  make_directories(real_dir);
  const fs::path real = originals.place(Originals::Program::recorder, real_dir);
  const fs::path copy = dir / tool_file_name();
  make_symlink(real, copy);
  return {copy, real_dir / "recorded.txt"};
}

// A copy that only its owner may run (a copy of its own: the mode of a
// link would change every link's).
Installed owner_only_copy(const fs::path& dir, const fs::path&, Originals&) {
  const fs::path copy = install_as_tool(recorder_exe_path(), dir);
  std::error_code ec;
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) runner::fail(fmt::format("{}: chmod: {}", runner::SETUP_FAILURE_TEXT, ec.message()));
  return {copy, dir / "recorded.txt"};
}

// The recorder copy, and a link in the scratch directory to a directory inside
// the install directory, so that "{link}/.." names the install directory only
// when the link is followed before the '..' is taken.
Installed recorder_below_a_link(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  make_directories(dir / "inner");
  make_symlink(dir / "inner", scratch / "link");
  return recorder_copy(dir, scratch, originals);
}

// The recorder copy, and in the scratch directory a symbolic link
// "install-link" to the install directory, for the manifest to name.
Installed recorder_in_a_linked_directory(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  make_symlink(dir, scratch / "install-link");
  return recorder_copy(dir, scratch, originals);
}

// The recorder copy, and in the scratch directory a symbolic link
// "parent-link" to the directory above the install directory.
Installed recorder_below_a_linked_parent(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  make_symlink(dir.parent_path(), scratch / "parent-link");
  return recorder_copy(dir, scratch, originals);
}

// For a second run: the installed copy and its record gone.
Installed copy_removed(const Places& places, Originals&) {
  for (const fs::path& file : {places.install_dir / tool_file_name(), places.install_dir / "recorded.txt"}) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) fail_setup(platform::error_from("remove", ec, path_text(file)));
  }
  return {};
}

// For a second run: the recorder copy installed.
Installed copy_installed(const Places& places, Originals& originals) {
  return recorder_copy(places.install_dir, places.scratch, originals);
}

// Things of the tool's name (or nearly) that are no executable of its name.
Installed nothing_installed(const fs::path&, const fs::path&, Originals&) { return {}; }

Installed directory_of_the_name(const fs::path& dir, const fs::path&, Originals&) {
  make_directories(dir / tool_file_name());
  return {};
}

Installed plain_file_of_the_name(const fs::path& dir, const fs::path&, Originals&) {
  write_file(dir / tool_file_name(), "#!/bin/sh\necho not executable\n");
  return {};
}

Installed broken_link_of_the_name(const fs::path& dir, const fs::path& scratch, Originals&) {
  make_symlink(scratch / "gone" / tool_file_name(), dir / tool_file_name());
  return {};
}

Installed copy_under_other_case(const fs::path& dir, const fs::path&, Originals& originals) {
  originals.place(Originals::Program::recorder, dir);
  std::error_code ec;
  const fs::path upper = dir / platform::path_from_utf8(upper_case(tool_file_name()));
  fs::rename(dir / tool_file_name(), upper, ec);
  if (ec) runner::fail(fmt::format("{}: rename: {}", runner::SETUP_FAILURE_TEXT, ec.message()));
  return {};
}

Installed copy_under_other_suffix(const fs::path& dir, const fs::path&, Originals& originals) {
  // quib.exe on Linux, quib without its suffix on Windows: another name.
  const std::string name = native_text(tool_file_name());
  const std::string other = platform::kIsWindows ? native_text(tool_file_name().stem()) : name + ".exe";
  originals.place(Originals::Program::recorder, dir);
  std::error_code ec;
  fs::rename(dir / tool_file_name(), dir / platform::path_from_utf8(other), ec);
  if (ec) runner::fail(fmt::format("{}: rename: {}", runner::SETUP_FAILURE_TEXT, ec.message()));
  return {};
}

// ---------------------------------------------------------------------------
// Links in the home's host files

// Moves the entry `below` the home (a file or a directory) into the scratch
// directory and puts a symbolic link to it in its place.
Relink linked_host_entry(fs::path below) {
  return [below = std::move(below)](const fs::path& home, const fs::path& scratch) {
    const fs::path moved = scratch / platform::path_from_utf8("real " + path_text(below.filename()));
    move_entry(home / below, moved);
    make_symlink(moved, home / below);
  };
}

// ---------------------------------------------------------------------------
// How the running tool is started

fs::path by_dot_dot(const fs::path&, Originals&) {
  const fs::path dir = tool_directory();
  return dir / ".." / dir.filename() / tool_file_name();
}

fs::path by_dot(const fs::path&, Originals&) { return tool_directory() / "." / tool_file_name(); }

fs::path by_doubled_separator(const fs::path&, Originals&) { return doubled_separator(tool_path()); }

fs::path by_other_case(const fs::path&, Originals&) { return platform::path_from_utf8(upper_case(tool_path())); }

// A link of the tool's name, in a directory of its own, to the tool.
fs::path by_symlink(const fs::path& scratch, Originals&) {
  const fs::path dir = scratch / "linked";
  make_directories(dir);
  make_symlink(tool_path(), dir / tool_file_name());
  return dir / tool_file_name();
}

// A copy of the tool in a directory whose path holds odd characters: the
// copy is the running tool.
fs::path by_copy_in_odd_directory(const fs::path& scratch, Originals& originals) {
  const fs::path dir = scratch / platform::path_from_utf8(std::string(kOddName));
  make_directories(dir);
  return originals.place(Originals::Program::tool, dir);
}

// The tool's own directory reached through a symbolic link to it.
fs::path by_linked_directory(const fs::path& scratch, Originals&) {
  make_symlink(tool_directory(), scratch / "tool-directory-link");
  return scratch / "tool-directory-link" / tool_file_name();
}

struct NamedReach {
  std::string_view name;
  Reach reach;
};

// Every way of starting the running tool other than its plain path.
std::vector<NamedReach> reaches() {
  std::vector<NamedReach> all = {
      {"the tool started by a path with a '..' piece", by_dot_dot},
      {"the tool started by a path with a '.' piece", by_dot},
      {"the tool started by a path with a doubled separator", by_doubled_separator},
      {"the tool copied into a directory whose path holds blanks, a quote and non-ASCII letters and started there",
       by_copy_in_odd_directory},
  };
  if (platform::kIsWindows) all.push_back({"the tool started by its path in upper case", by_other_case});
  if (symlinks_allowed()) {
    all.push_back({"the tool started through a symbolic link to it", by_symlink});
    all.push_back({"the tool started through a symbolic link to its directory", by_linked_directory});
  }
  return all;
}

// ---------------------------------------------------------------------------
// Variant tables

using Judge = void (*)(const Setup&, Originals&);

// The inputs that variants vary, as a listing names them.
constexpr std::string_view kManifest = "manifest";
constexpr std::string_view kHostFiles = "host files";
constexpr std::string_view kInstall = "install directory";
constexpr std::string_view kArguments = "arguments";
constexpr std::string_view kHome = "home";
constexpr std::string_view kStart = "how the tool is started";
constexpr std::string_view kId = "id";
constexpr std::string_view kInterval = "pulse interval";
constexpr std::string_view kRegistration = "registration";
constexpr std::string_view kEnvironment = "environment";
constexpr std::string_view kInbox = "inbox";
constexpr std::string_view kCommand = "command";
constexpr std::string_view kCopyExit = "installed copy's exit code";
constexpr std::string_view kRuns = "runs";

// `base` with one change, named.
Setup vary(const Setup& base, std::string_view input, std::string_view name,
           const std::function<void(Setup&)>& change) {
  Setup setup = base;
  setup.input = std::string(input);
  setup.name = std::string(name);
  change(setup);
  return setup;
}

// The variants of the home's path and of how the tool is started.
std::vector<Setup> place_variants(const Setup& base) {
  std::vector<Setup> all;
  all.push_back(vary(base, kHome, "a home whose path holds blanks, a quote, '$HOME' and non-ASCII letters",
                     [](Setup& s) { s.home_dir = std::string(kOddName); }));
  all.push_back(vary(base, kHome, "a home whose path holds characters beyond the first plane",
                     [](Setup& s) { s.home_dir = std::string(kBeyondTheFirstPlane); }));
  if (!platform::kIsWindows) {
    // POSIX paths are bytes: a home need not be text at all.
    all.push_back(vary(base, kHome, "a home whose path is not valid UTF-8",
                       [](Setup& s) { s.home_dir = "home \xFF\xFE caf\xE9"; }));
  }
  if (symlinks_allowed()) {
    all.push_back(vary(base, kHome, "a home that is a symbolic link to a directory elsewhere",
                       [](Setup& s) { s.home_link = HomeLink::home; }));
    all.push_back(vary(base, kHome, "a home reached through a symbolic link to the directory above it",
                       [](Setup& s) { s.home_link = HomeLink::parent; }));
  }
  for (const NamedReach& way : reaches())
    all.push_back(vary(base, kStart, way.name, [&](Setup& s) { s.reach = way.reach; }));
  return all;
}

struct NamedShape {
  std::string_view name;
  ManifestShape shape;
  bool decoy = false;
};

// The install path written with \u escapes for every character (pairs
// beyond the first plane) and "\/" for every '/'.
std::optional<std::string> escaped_manifest(const Places& places) {
  return fmt::format(R"({{"version":2,"plugins":{{"zarn@mokett":[{{"installPath":"{}"}}]}}}})",
                     json_with_unicode_escapes(path_text(places.install_dir)));
}

// Past any buffer of a few KiB: the tool's record comes after two thousand
// other plugins, each with a note of a hundred letters.
std::optional<std::string> large_manifest(const Places& places) {
  std::string text = R"({"version":2,"plugins":{)";
  const std::string note(100, 'n');
  for (int i = 0; i < 2000; ++i) {
    text += fmt::format(R"("plugin-{:04}@mp":[{{"installPath":"/opt/plugins/{:04}","note":"{}"}}],)", i, i, note);
  }
  return text + fmt::format(R"("zarn@mokett":[{{"installPath":"{}"}}]}}}})", escaped(places.install_dir));
}

std::optional<std::string> long_record_manifest(const Places& places) {
  return fmt::format(R"({{"version":2,"plugins":{{"zarn@mokett":[{{"note":"{}","installPath":"{}"}}]}}}})",
                     std::string(64 * 1024, 'n'), escaped(places.install_dir));
}

// Manifests whose lookup gives the install directory: each must lead to it.
std::vector<NamedShape> naming_shapes() {
  std::vector<NamedShape> all = {
      {"a manifest of version 1", shape(R"({"version":1,"plugins":{"zarn@mokett":[{"installPath":"@DIR@"}]}})")},
      {"a manifest without a version", shape(R"({"plugins":{"zarn@mokett":[{"installPath":"@DIR@"}]}})")},
      {"a manifest with its members in another order and others beside them",
       shape(R"({"plugins":{"other@mp":[{"installPath":"/elsewhere"}],"zarn@mokett":[{"scope":"user",)"
             R"("installPath":"@DIR@","extra":{"a":[1,2,null]}}],"zz@last":[]},"version":2,"note":true})")},
      {"a manifest written over several indented lines",
       shape("{\r\n  \"version\": 2,\r\n  \"plugins\": {\r\n    \"zarn@mokett\": [\r\n      {\r\n        "
             "\"installPath\" : \"@DIR@\" ,\r\n        \"version\": \"1.8.5\"\r\n      }\r\n    ]\r\n  }\r\n}\r\n")},
      {"a manifest whose further records name another copy",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"@DIR@","version":"1.0.0"},)"
             R"({"installPath":"@DECOY@","version":"9.9.9"}]}})"),
       true},
      {"an install path written with \\u escapes and '\\/'", escaped_manifest},
      {"a manifest of over 300 KiB, the tool's record after two thousand other plugins", large_manifest},
      {"the tool's record with a note of 64 KiB before its installPath", long_record_manifest},
      {"the keys written with \\u escapes",
       shape(R"({"version":2,"plugins":{"zarn\u0040mokett":[{"install\u0050ath":"@DIR@"}]}})")},
      {"an install path with a trailing separator",
       [](const Places& places) {
         return std::optional(manifest_json(
             platform::path_from_utf8(native_text(places.install_dir) + std::string(1, platform::kPathSeparator))));
       }},
      {"an install path with a '..' piece",
       [](const Places& places) {
         return std::optional(manifest_json(places.install_dir / ".." / places.install_dir.filename()));
       }},
  };
  if (platform::kIsWindows) {
    all.push_back({"an install path written with forward slashes", [](const Places& places) {
                     std::string text = path_text(places.install_dir);
                     std::replace(text.begin(), text.end(), '\\', '/');
                     return std::optional(manifest_json(platform::path_from_utf8(text)));
                   }});
  }
  return all;
}

// Manifests whose lookup gives no install path, each with a copy of the
// tool where a wrong reading would find it.
std::vector<NamedShape> absent_shapes() {
  return {
      {"a manifest without zarn@mokett whose other plugin holds a copy",
       shape(R"({"version":2,"plugins":{"other@mp":[{"installPath":"@DECOY@"}]}})"), true},
      {"zarn@mokett naming a directory without the tool after another plugin that holds a copy",
       [](const Places& places) {
         return std::optional(
             plugins_manifest_json({{"other@mp", places.decoy_dir}, {"zarn@mokett", places.install_dir}}));
       },
       true},
      {"the plugin key in other letter case",
       shape(R"({"version":2,"plugins":{"ZARN@mokett":[{"installPath":"@DECOY@"}]}})"), true},
      {"the plugin key with a trailing blank",
       shape(R"({"version":2,"plugins":{"zarn@mokett ":[{"installPath":"@DECOY@"}]}})"), true},
      {"'Plugins' instead of 'plugins'",
       shape(R"({"version":2,"Plugins":{"zarn@mokett":[{"installPath":"@DECOY@"}]}})"), true},
      {"'installpath' instead of 'installPath'",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installpath":"@DECOY@"}]}})"), true},
      {"an empty record list", shape(R"({"version":2,"plugins":{"zarn@mokett":[]}})")},
      {"a first record without installPath before one that names a copy",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"version":"1.8.5"},{"installPath":"@DECOY@"}]}})"), true},
      {"a first record that is null before one that names a copy",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[null,{"installPath":"@DECOY@"}]}})"), true},
      {"an installPath that is a list holding a copy's directory",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":["@DECOY@"]}]}})"), true},
      {"an installPath that is an object",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":{"path":"@DECOY@"}}]}})"), true},
      {"an installPath that is a number", shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":7}]}})")},
      {"zarn@mokett as one record, not a list",
       shape(R"({"version":2,"plugins":{"zarn@mokett":{"installPath":"@DECOY@"}}})"), true},
      {"plugins as a list", shape(R"({"version":2,"plugins":[{"zarn@mokett":[{"installPath":"@DECOY@"}]}]})"), true},
      {"a manifest that is a list", shape(R"([{"plugins":{"zarn@mokett":[{"installPath":"@DECOY@"}]}}])"), true},
      {"a manifest cut short", shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"@DECOY@")"), true},
      {"a manifest followed by a second document",
       shape(R"({"version":2,"plugins":{}} {"plugins":{"zarn@mokett":[{"installPath":"@DECOY@"}]}})"), true},
      {"a manifest quoted with single quotes",
       shape(R"({'version':2,'plugins':{'zarn@mokett':[{'installPath':'@DECOY@'}]}})"), true},
      {"an empty manifest file", shape("")},
      {"a manifest with a trailing comma",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"@DECOY@",}]}})"), true},
      {"a manifest with a comment",
       shape("{\"version\":2, // the host's plugins\n\"plugins\":{\"zarn@mokett\":[{\"installPath\":\"@DECOY@\"}]}}"),
       true},
      {"a manifest cut before its last brace",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"@DECOY@"}]})"), true},
  };
}

// ---------------------------------------------------------------------------
// Judging one run

ToolRun run_in(World& world, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env,
               std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
               runner::SourcePlace place = runner::SourcePlace::current()) {
  platform::Command command = world.command(args, env);
  command.time_limit = time_limit;
  return world.run(std::move(command), fmt::format("quib {}", args.empty() ? "" : args.front()), place);
}

// Neither the installed copy nor the decoy ran.
void expect_no_copy_ran(const World& world, const ToolRun& ran, std::string_view why,
                        runner::SourcePlace place = runner::SourcePlace::current()) {
  check(!world.copy_record(),
        failure_text("{}, yet the installed copy {} ran; stderr: {}", why, path_text(world.installed().copy),
                     ran.stderr_text),
        place);
  check(!world.decoy_record(),
        failure_text("{}, yet the copy at {}, which the manifest does not name as the install path, ran; stderr: {}",
                     why, path_text(world.places().decoy_dir), ran.stderr_text),
        place);
}

std::vector<std::string> poll_args(const Setup& setup, bool psyche) {
  std::vector<std::string> args = {"poll", setup.id, "listen", "--once"};
  if (psyche) args.emplace_back("--psyche");
  args.emplace_back("--pulse-interval");
  args.push_back(setup.interval);
  return args;
}

std::vector<std::pair<std::string, std::string>> with(std::vector<std::pair<std::string, std::string>> env,
                                                      std::initializer_list<const char*> ones) {
  for (const char* name : ones) env.emplace_back(name, "1");
  return env;
}

void judge_trampoline(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  const ToolRun ran = run_in(world, setup.args, setup.env);
  const auto record = world.copy_record();
  check(record.has_value(),
        failure_text("the installed copy {} must run in the tool's place; it recorded nothing; stderr='{}' stdout='{}'",
                     path_text(world.installed().copy), ran.stderr_text, ran.stdout_text));
  const std::vector<std::string> got = recorded_arguments(*record);
  check(got == setup.args, failure_text("the installed copy must get {}", argument_difference(setup.args, got)));
  const std::string copy_text = path_text(world.installed().copy);
  const std::optional<std::string_view> marker =
      text_after(ran.stderr_text, "HANDOFF: trampoline ->", 1 + std::ranges::count(copy_text, '\n'));
  check(marker && names_file(*marker, world.installed().copy),
        failure_text("the trampoline marker must name the installed copy {}; got stderr='{}'",
                     path_text(world.installed().copy), ran.stderr_text));
  check(!contains(ran.stderr_text, "trampoline exec failed") && !contains(ran.stderr_text, "trampoline spawn failed"),
        failure_text("the trampoline must not fail; stderr: {}", ran.stderr_text));
  check(!world.decoy_record(), failure_text("only the first record counts, yet the copy at {} ran; stderr: {}",
                                            path_text(world.places().decoy_dir), ran.stderr_text));
  if (setup.args == std::vector<std::string>{"list"}) {
    // The copy, not the tool, runs the command: the tool's own list says its hint.
    check(!contains(ran.stderr_text, kNoListenersHint) && !contains(ran.stdout_text, kNoListenersHint),
          failure_text("the hand-over replaces the tool's own command, yet list ran too; stderr='{}' stdout='{}'",
                       ran.stderr_text, ran.stdout_text));
  }
  if (setup.args.front() == "whoami") {
    check(ran.exit_code == 0 || ran.exit_code == 1,
          failure_text("whoami handed over must end with 0 or 1, not {}; stderr: {}", ran.exit_code, ran.stderr_text));
  }
}

void judge_pass_through(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  const ToolRun ran = run_in(world, {"list"}, setup.env);
  check(!contains(ran.stderr_text, "HANDOFF:") && !contains(ran.stderr_text, "trampoline"),
        failure_text("no hand-over is pending, so list must print no 'HANDOFF:' and no 'trampoline'; got: {}",
                     ran.stderr_text));
  check(ran.exit_code == 0, failure_text("list must end with 0, not {}; stderr: {}", ran.exit_code, ran.stderr_text));
  check(contains(ran.stderr_text, kNoListenersHint),
        failure_text("list without listeners must say '{}' on stderr; got: {}", kNoListenersHint, ran.stderr_text));
  expect_no_copy_ran(world, ran, "no hand-over is pending");
}

void judge_guarded(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  const ToolRun ran = run_in(world, setup.args, with(setup.env, {"ZARN_TRAMPOLINE_GUARD"}));
  check(!contains(ran.stderr_text, "trampoline"),
        failure_text("the guard stops the hand-over: no 'trampoline' expected for {}; got stderr: {}",
                     argument_list(setup.args), ran.stderr_text));
  expect_no_copy_ran(world, ran, "the guard stops the hand-over");
  if (setup.args.front() == "--help") {
    check(ran.exit_code == 0,
          failure_text("guarded --help must end with 0, not {}; stderr: {}", ran.exit_code, ran.stderr_text));
    check(contains(ran.stdout_text, kHelpBanner) || contains(ran.stderr_text, kHelpBanner),
          failure_text("guarded --help must print '{}'; got stdout='{}' stderr='{}'", kHelpBanner, ran.stdout_text,
                       ran.stderr_text));
  }
  if (setup.registered) {
    check(ran.exit_code == 1 && contains(ran.stderr_text, "DUPLICATE:"),
          failure_text("a guarded poll of a live listener must end with 1 and 'DUPLICATE:'; got code={} stderr={}",
                       ran.exit_code, ran.stderr_text));
  }
}

void judge_duplicate(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  const ToolRun ran = run_in(world, poll_args(setup, false), setup.env);
  check(contains(ran.stderr_text, "DUPLICATE:"),
        failure_text("a poll of '{}', registered by a live process, must say 'DUPLICATE:'; got: {}", setup.id,
                     ran.stderr_text));
  check(ran.exit_code == 1,
        failure_text("a refused duplicate must end with 1, not {}; stderr: {}", ran.exit_code, ran.stderr_text));
}

void judge_child_bypass(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  const ToolRun ran = run_in(world, poll_args(setup, false), with(setup.env, {"QUIB_HANDOFF_CHILD"}));
  check(!contains(ran.stderr_text, "DUPLICATE:"),
        failure_text("a handoff child polling '{}' must not say 'DUPLICATE:'; got: {}", setup.id, ran.stderr_text));
  check(ran.exit_code != 1, failure_text("a handoff child's poll must not end with 1; stderr: {}", ran.stderr_text));
  const fs::path inbox = world.home() / ".zarn" / "quibery" / platform::path_from_utf8(setup.id) / "inbox";
  for (const auto& [file, content] : setup.inbox) {
    check(file_exists(inbox / platform::path_from_utf8(file)),
          failure_text("inbox file '{}' must stay after a handoff child's poll; stderr: {}", file, ran.stderr_text));
  }
}

// What follows a deferral's exit code: every `marker` naming exactly the
// polled id, no relay of its own, and no copy run; `who` names the run.
void expect_deferral(const World& world, const Setup& setup, const ToolRun& ran, std::string_view marker,
                     std::string_view who, std::string_view why) {
  check(markers_name_exactly(ran.stderr_text, marker, setup.id),
        failure_text("every '{}' marker must name exactly the polled id '{}'; got: {}", marker, setup.id,
                     ran.stderr_text));
  check(!contains(ran.stderr_text, fmt::format("HANDOFF:{} target=", setup.id)),
        failure_text("{} must start no relay of its own; got: {}", who, ran.stderr_text));
  expect_no_copy_ran(world, ran, why);
}

void judge_child_defer(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  const ToolRun ran =
      run_in(world, poll_args(setup, false), with(setup.env, {"QUIB_HANDOFF_CHILD", "ZARN_TRAMPOLINE_GUARD"}),
             std::chrono::seconds(20));
  check(ran.exit_code == kHandoffDeferExitCode,
        failure_text("a handoff child with a hand-over pending must end with 42 within 20 s, not {}; stderr: {}",
                     ran.exit_code, ran.stderr_text));
  expect_deferral(world, setup, ran, "HANDOFF_BUBBLE:", "a handoff child", "a handoff child defers to its parent");
}

void judge_wrapped_defer(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  const ToolRun ran =
      run_in(world, poll_args(setup, true), with(setup.env, {"QUIB_UNDER_WRAPPER", "ZARN_TRAMPOLINE_GUARD"}));
  check(ran.exit_code == 2, failure_text("a wrapped poll with a hand-over pending must end with 2, not {}; stderr: {}",
                                         ran.exit_code, ran.stderr_text));
  expect_deferral(world, setup, ran, "HANDOFF_DEFER:", "a wrapped run", "a wrapped run defers to its wrapper");
}

void judge_wrapped_pulse(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  const ToolRun ran = run_in(world, poll_args(setup, true), with(setup.env, {"QUIB_UNDER_WRAPPER"}));
  check(ran.exit_code == 0,
        failure_text("a wrapped poll without a manifest must end with 0, not {}; stderr='{}' stdout='{}'",
                     ran.exit_code, ran.stderr_text, ran.stdout_text));
  check(contains(ran.stdout_text, "PULSE_TRIGGER"),
        failure_text("a wrapped poll without a manifest must print PULSE_TRIGGER on stdout; got: {}", ran.stdout_text));
  check(!contains(ran.stderr_text, "HANDOFF_DEFER:"),
        failure_text("nothing is pending, so no 'HANDOFF_DEFER:' expected; got: {}", ran.stderr_text));
}

// The setups as variants judged by `judge`, sharing one set of originals.
std::vector<Variant> judged(const std::vector<Setup>& setups, Judge judge) {
  const auto originals = std::make_shared<Originals>();
  std::vector<Variant> variants;
  variants.reserve(setups.size());
  for (const Setup& setup : setups) {
    variants.push_back({setup.name, setup.input, [setup, judge, originals] { judge(setup, *originals); }});
  }
  return variants;
}

// A hand-over pending: the manifest names an install directory with the recorder.
Setup pending_base(std::vector<std::string> args) {
  Setup base;
  base.name = "the plain setting";
  base.manifest = standard_manifest(&Places::install_dir);
  base.install = recorder_copy;
  base.args = std::move(args);
  return base;
}

// The variants that keep a hand-over pending: manifest shapes, what lies
// beside the copy, the install directory's own path, places.
std::vector<Setup> pending_variants(const Setup& base) {
  std::vector<Setup> all = {base};
  for (const NamedShape& shaped : naming_shapes()) {
    all.push_back(vary(base, kManifest, shaped.name, [&](Setup& s) {
      s.manifest = shaped.shape;
      s.decoy = shaped.decoy;
    }));
  }
  all.push_back(vary(base, kInstall, "other files and a directory beside the copy, named like it",
                     [](Setup& s) { s.install = recorder_with_neighbours; }));
  all.push_back(vary(base, kInstall, "an install directory whose path holds blanks, a quote and non-ASCII letters",
                     [](Setup& s) { s.install_dir = std::string(kOddName); }));
  if (symlinks_allowed()) {
    all.push_back(vary(base, kInstall, "the copy is a symbolic link to a program elsewhere",
                       [](Setup& s) { s.install = linked_recorder; }));
    all.push_back(vary(base, kInstall,
                       "an install path of a symbolic link and '..', the link leading inside the directory",
                       [](Setup& s) {
                         s.install = recorder_below_a_link;
                         s.manifest = [](const Places& places) {
                           return std::optional(manifest_json(places.scratch / "link" / ".."));
                         };
                       }));
  }
  all.push_back(vary(base, kInstall, "an install directory named with characters beyond the first plane",
                     [](Setup& s) { s.install_dir = std::string(kBeyondTheFirstPlane); }));
  all.push_back(vary(base, kInstall,
                     "an install directory named with characters beyond the first plane, written with \\u "
                     "escapes (surrogate pairs)",
                     [](Setup& s) {
                       s.install_dir = std::string(kBeyondTheFirstPlane);
                       s.manifest = escaped_manifest;
                     }));
  if (symlinks_allowed()) {
    all.push_back(
        vary(base, kInstall, "an install path that is a symbolic link to the install directory", [](Setup& s) {
          s.install = recorder_in_a_linked_directory;
          s.manifest = [](const Places& places) {
            return std::optional(manifest_json(places.scratch / "install-link"));
          };
        }));
    all.push_back(
        vary(base, kInstall, "an install path through a symbolic link to the directory above it", [](Setup& s) {
          s.install = recorder_below_a_linked_parent;
          s.manifest = [](const Places& places) {
            return std::optional(manifest_json(places.scratch / "parent-link" / places.install_dir.filename()));
          };
        }));
    const std::pair<std::string_view, fs::path> linked[] = {
        {"the manifest file is a symbolic link to a file elsewhere",
         fs::path(".claude") / "plugins" / "installed_plugins.json"},
        {"the plugins directory is a symbolic link to a directory elsewhere", fs::path(".claude") / "plugins"},
        {"the .claude directory is a symbolic link to a directory elsewhere", fs::path(".claude")},
    };
    for (const auto& entry : linked) {
      all.push_back(vary(base, kHostFiles, entry.first, [&](Setup& s) { s.relink = linked_host_entry(entry.second); }));
    }
  }
  if (!platform::kIsWindows) {
    all.push_back(
        vary(base, kInstall, "a copy that only its owner may run", [](Setup& s) { s.install = owner_only_copy; }));
  }
  for (Setup& s : place_variants(base)) all.push_back(std::move(s));
  return all;
}

// Ids as a listener may be named: one name, letters of any case, digits,
// dots, underscores and letters outside ASCII.
std::vector<Setup> id_variants(const Setup& base) {
  return {
      vary(base, kId, "an id with capitals and digits", [](Setup& s) { s.id = "Listener-42B"; }),
      vary(base, kId, "an id with dots and underscores", [](Setup& s) { s.id = "team.zarn_listener.v2"; }),
      vary(base, kId, "an id with non-ASCII letters", [](Setup& s) { s.id = "\u00e9coute-\u00fc-\u65e5\u672c"; }),
      vary(base, kId, "an id of 100 letters", [](Setup& s) { s.id = std::string(100, 'q'); }),
      vary(base, kId, "an id with letters beyond the first plane",
           [](Setup& s) { s.id = "\U00020000\U00010348-listener"; }),
  };
}

std::vector<Setup> interval_variants(const Setup& base) {
  return {vary(base, kInterval, "a pulse interval of 10", [](Setup& s) { s.interval = "10"; }),
          vary(base, kInterval, "a pulse interval of 1", [](Setup& s) { s.interval = "1"; })};
}

// A deferral owes nothing to the pulse: it comes at once, however long the interval.
Setup long_interval(const Setup& base) {
  return vary(base, kInterval, "a pulse interval of 60", [](Setup& s) { s.interval = "60"; });
}

// Manifests that leave no hand-over pending, for the rules that need none.
std::vector<Setup> quiet_manifest_variants(const Setup& base) {
  return {
      vary(base, kManifest, "a manifest without zarn@mokett whose other plugin holds a copy",
           [](Setup& s) {
             s.manifest = shape(R"({"version":2,"plugins":{"other@mp":[{"installPath":"@DECOY@"}]}})");
             s.decoy = true;
           }),
      vary(base, kManifest, "a manifest naming the running tool's own directory",
           [](Setup& s) { s.manifest = standard_manifest(&Places::tool_dir); }),
      vary(base, kManifest, "a malformed manifest", [](Setup& s) { s.manifest = shape("NOT JSON"); }),
  };
}

template <class... Lists>
std::vector<Setup> joined(Lists&&... lists) {
  std::vector<Setup> all;
  (all.insert(all.end(), lists.begin(), lists.end()), ...);
  return all;
}

}  // namespace

std::vector<Variant> trampoline_variants() {
  const Setup base = pending_base({"whoami"});
  std::vector<Setup> all = pending_variants(base);
  const std::pair<std::string_view, std::vector<std::string>> argument_lists[] = {
      {"arguments in an order that sorting would change", {"whoami", "zeta", "alpha", "--beta", "-a", "10", "9"}},
      {"arguments with blanks, an empty one and non-ASCII letters",
       {"whoami", "two words", "", "\u00e9t\u00e9 \u65e5\u672c", "  padded  ", ""}},
      {"arguments with dashes, '=', quotes and backslashes",
       {"whoami", "--", "-x", "--flag=a b", "it's \"quoted\"", "back\\slash\\", "\\\"", "$HOME", "*"}},
      {"arguments with line breaks, a carriage return and a backslash before an 'n'",
       {"whoami", "two\nlines", "cr\r\nlf", "not\\n a break", "\n"}},
      {"another command with its options", {"list", "--all"}},
      {"list, which the copy runs instead of the tool", {"list"}},
      {"a poll", {"poll", "forwarded-id", "listen", "--once", "--pulse-interval", "2"}},
      {"the help option alone", {"--help"}},
  };
  for (const auto& listed : argument_lists) {
    all.push_back(vary(base, kArguments, listed.first, [&](Setup& s) { s.args = listed.second; }));
  }
  all.push_back(vary(base, kArguments, "three hundred arguments", [](Setup& s) {
    for (int i = 1; i < 300; ++i) s.args.push_back(fmt::format("arg-{:03}", i));
  }));
  // Near what the platform allows: one argument of up to 128 KiB on Linux, a
  // whole command line of up to 32,767 characters on Windows.
  const std::size_t long_size = platform::kIsWindows ? 30000 : 100000;
  all.push_back(vary(base, kArguments, fmt::format("an argument of {} bytes", long_size), [&](Setup& s) {
    std::string text;
    for (std::size_t i = 0; i < long_size; ++i) text += static_cast<char>('a' + i % 26);
    s.args.push_back(std::move(text));
  }));
  if (!platform::kIsWindows) {
    // POSIX arguments are bytes: they need not be text at all.
    all.push_back(vary(base, kArguments, "arguments that are not valid UTF-8", [](Setup& s) {
      s.args = {"whoami", "\xFF", "caf\xE9", "\xC3(", "\xED\xA0\x80", "cut \xF0\x9F\x98", "fine"};
    }));
  }
  all.push_back(vary(base, kCopyExit, "the installed copy ends with 1", [](Setup& s) { s.copy_exit = "1"; }));
  all.push_back(
      vary(base, kRuns, "a second run after the copy is installed, the first having found none", [](Setup& s) {
        s.install = nothing_installed;
        s.change = copy_installed;
      }));
  return judged(all, judge_trampoline);
}

std::vector<Variant> pass_through_variants() {
  Setup base;
  base.name = "no manifest";
  std::vector<Setup> all = {base};
  // No install path, with a copy where a wrong reading would find it.
  for (const NamedShape& shaped : absent_shapes()) {
    all.push_back(vary(base, kManifest, shaped.name, [&](Setup& s) {
      s.manifest = shaped.shape;
      s.decoy = shaped.decoy;
    }));
  }
  // An install path without an executable of the tool's name.
  Setup empty = vary(base, kInstall, "an install directory without the tool", [](Setup& s) {
    s.manifest = standard_manifest(&Places::install_dir);
    s.install = nothing_installed;
  });
  all.push_back(empty);
  all.push_back(vary(empty, kInstall, "a directory of the tool's name at the install path",
                     [](Setup& s) { s.install = directory_of_the_name; }));
  if (!platform::kIsWindows) {
    // Windows runs a file by its name alone; letter case does not tell names apart.
    all.push_back(vary(empty, kInstall, "a file of the tool's name that is not executable",
                       [](Setup& s) { s.install = plain_file_of_the_name; }));
    all.push_back(vary(empty, kInstall, "a copy under the tool's name in capitals",
                       [](Setup& s) { s.install = copy_under_other_case; }));
  }
  all.push_back(vary(empty, kInstall, "a copy under the tool's name with another suffix",
                     [](Setup& s) { s.install = copy_under_other_suffix; }));
  if (symlinks_allowed()) {
    all.push_back(vary(empty, kInstall, "a broken symbolic link of the tool's name",
                       [](Setup& s) { s.install = broken_link_of_the_name; }));
  }
  all.push_back(vary(empty, kInstall, "an install path that names the copy itself, not its directory", [](Setup& s) {
    s.install = recorder_copy;
    s.manifest = [](const Places& places) {
      return std::optional(manifest_json(places.install_dir / tool_file_name()));
    };
  }));
  all.push_back(vary(empty, kInstall, "an install path that does not exist", [](Setup& s) {
    s.manifest = [](const Places& places) { return std::optional(manifest_json(places.install_dir / "missing")); };
  }));
  // The running tool itself, however its directory is spelt.
  Setup self = vary(base, kManifest, "the running tool's own directory",
                    [](Setup& s) { s.manifest = standard_manifest(&Places::program_dir); });
  all.push_back(self);
  const std::pair<std::string_view, std::function<fs::path(const fs::path&)>> spellings[] = {
      {"the running tool's directory with a '..' piece", [](const fs::path& d) { return d / ".." / d.filename(); }},
      {"the running tool's directory with a '.' piece", [](const fs::path& d) { return d / "."; }},
      {"the running tool's directory with a doubled separator", doubled_separator},
      {"the running tool's directory with a trailing separator",
       [](const fs::path& d) {
         return platform::path_from_utf8(native_text(d) + std::string(1, platform::kPathSeparator));
       }},
  };
  for (const auto& spelling : spellings) {
    all.push_back(vary(self, kManifest, spelling.first, [&](Setup& s) {
      s.manifest = [spell = spelling.second](const Places& places) {
        return std::optional(manifest_json(spell(places.program_dir)));
      };
    }));
  }
  if (platform::kIsWindows) {
    all.push_back(vary(self, kManifest, "the running tool's directory in upper case", [](Setup& s) {
      s.manifest = [](const Places& places) {
        return std::optional(manifest_json(platform::path_from_utf8(upper_case(places.program_dir))));
      };
    }));
  }
  if (symlinks_allowed()) {
    all.push_back(vary(self, kInstall, "a directory whose tool is a symbolic link to the running tool", [](Setup& s) {
      s.install = [](const fs::path& dir, const fs::path&, Originals&) {
        make_symlink(tool_path(), dir / tool_file_name());
        return Installed{};
      };
      s.manifest = standard_manifest(&Places::install_dir);
    }));
    all.push_back(
        vary(self, kInstall, "an install path that is a symbolic link to the running tool's directory", [](Setup& s) {
          s.install = [](const fs::path&, const fs::path& scratch, Originals&) {
            make_symlink(tool_directory(), scratch / "tool-directory-link");
            return Installed{};
          };
          s.manifest = [](const Places& places) {
            return std::optional(manifest_json(places.scratch / "tool-directory-link"));
          };
        }));
  }
  for (const NamedReach& way : reaches()) {
    all.push_back(
        vary(self, kStart, fmt::format("{}, the manifest naming its real directory", way.name), [&](Setup& s) {
          s.reach = way.reach;
          s.manifest = [](const Places& places) {
            // A copy is its own running tool; anything else runs the tool itself.
            const bool copied = !handoff::is_same_file(places.program_dir / tool_file_name(), tool_path());
            return std::optional(manifest_json(copied ? places.program_dir : places.tool_dir));
          };
        }));
  }
  // Whatever else the run holds.
  all.push_back(vary(self, kHome, "a home whose path holds blanks, a quote, '$HOME' and non-ASCII letters",
                     [](Setup& s) { s.home_dir = std::string(kOddName); }));
  all.push_back(
      vary(base, kRuns, "a second run after the installed copy is removed, the first having handed over", [](Setup& s) {
        s.manifest = standard_manifest(&Places::install_dir);
        s.install = recorder_copy;
        s.change = copy_removed;
      }));
  for (const char* name : kControlVariables) {
    all.push_back(
        vary(base, kEnvironment, fmt::format("{}=1 with a manifest without zarn@mokett", name), [name](Setup& s) {
          s.env.emplace_back(name, "1");
          s.manifest = shape(R"({"version":2,"plugins":{"other@mp":[{"installPath":"@DECOY@"}]}})");
          s.decoy = true;
        }));
  }
  return judged(all, judge_pass_through);
}

std::vector<Variant> guard_variants() {
  const Setup base = pending_base({"--help"});
  std::vector<Setup> all = pending_variants(base);
  all.push_back(vary(base, kCommand, "whoami under the guard", [](Setup& s) { s.args = {"whoami"}; }));
  all.push_back(vary(base, kCommand, "list under the guard", [](Setup& s) { s.args = {"list"}; }));
  all.push_back(vary(base, kCommand, "whoami with further arguments under the guard", [](Setup& s) {
    s.args = {"whoami", "--verbose", "two words"};
  }));
  all.push_back(vary(base, kCommand, "a poll of a live listener under the guard", [](Setup& s) {
    s.registered = true;
    s.args = poll_args(s, false);
  }));
  return judged(all, judge_guarded);
}

// Links in place of the directories that hold a registration.
std::vector<Setup> registration_link_variants(const Setup& base) {
  std::vector<Setup> all;
  if (!symlinks_allowed()) return all;
  const std::pair<std::string_view, fs::path> linked[] = {
      {"the .zarn directory is a symbolic link to a directory elsewhere", fs::path(".zarn")},
      {"the listener's directory is a symbolic link to a directory elsewhere",
       fs::path(".zarn") / "quibery" / platform::path_from_utf8(base.id)},
  };
  for (const auto& entry : linked) {
    all.push_back(
        vary(base, kRegistration, entry.first, [&](Setup& s) { s.relink = linked_host_entry(entry.second); }));
  }
  return all;
}

std::vector<Variant> duplicate_variants() {
  Setup base;
  base.name = "no manifest";
  base.registered = true;
  std::vector<Setup> all =
      joined(std::vector<Setup>{base}, id_variants(base), interval_variants(base), quiet_manifest_variants(base),
             place_variants(base), registration_link_variants(base));
  all.push_back(
      vary(base, kEnvironment, "the guard set", [](Setup& s) { s.env.emplace_back("ZARN_TRAMPOLINE_GUARD", "1"); }));
  return judged(all, judge_duplicate);
}

std::vector<Variant> child_bypass_variants() {
  Setup base;
  base.name = "no manifest";
  base.registered = true;
  base.inbox = {{"foo.msg", "hello from foo"}};
  std::vector<Setup> all =
      joined(std::vector<Setup>{base}, id_variants(base), interval_variants(base), quiet_manifest_variants(base),
             place_variants(base), registration_link_variants(base));
  all.push_back(
      vary(base, kEnvironment, "the guard set", [](Setup& s) { s.env.emplace_back("ZARN_TRAMPOLINE_GUARD", "1"); }));
  all.push_back(vary(base, kInbox, "inbox files named with blanks, dots and non-ASCII letters", [](Setup& s) {
    s.inbox = {{"two words.msg", "a"}, {".hidden", "b"}, {"\u00e9t\u00e9 \u65e5\u672c.msg", "c"}, {"no-suffix", ""}};
  }));
  all.push_back(vary(base, kInbox, "fifty inbox files", [](Setup& s) {
    s.inbox.clear();
    for (int i = 0; i < 50; ++i) s.inbox.emplace_back(fmt::format("{:03}.msg", i), fmt::format("message {}", i));
  }));
  // Past an array of 256.
  all.push_back(vary(base, kInbox, "three hundred inbox files", [](Setup& s) {
    s.inbox.clear();
    for (int i = 0; i < 300; ++i) s.inbox.emplace_back(fmt::format("{:03}.msg", i), fmt::format("message {}", i));
  }));
  if (!platform::kIsWindows) {
    all.push_back(vary(base, kInbox, "inbox files whose names are not valid UTF-8", [](Setup& s) {
      s.inbox = {{"\xFF\xFE.msg", "a"}, {"caf\xE9.msg", "b"}, {"plain.msg", "c"}};
    }));
  }
  return judged(all, judge_child_bypass);
}

std::vector<Variant> child_defer_variants() {
  Setup base = pending_base({});
  base.registered = true;
  std::vector<Setup> all = joined(pending_variants(base), id_variants(base), interval_variants(base));
  all.push_back(long_interval(base));
  all.push_back(vary(base, kRegistration, "the polled id not registered", [](Setup& s) { s.registered = false; }));
  all.push_back(vary(base, kRegistration, "an id with non-ASCII letters, not registered", [](Setup& s) {
    s.registered = false;
    s.id = "\u00e9coute-\u00fc";
  }));
  return judged(all, judge_child_defer);
}

std::vector<Variant> wrapped_defer_variants() {
  const Setup base = pending_base({});
  std::vector<Setup> all = joined(pending_variants(base), id_variants(base), interval_variants(base));
  all.push_back(long_interval(base));
  return judged(all, judge_wrapped_defer);
}

std::vector<Variant> wrapped_pulse_variants() {
  Setup base;
  base.name = "a pulse interval of 1";
  base.interval = "1";
  std::vector<Setup> all = joined(std::vector<Setup>{base}, id_variants(base), place_variants(base));
  all.push_back(
      vary(base, kEnvironment, "the guard set", [](Setup& s) { s.env.emplace_back("ZARN_TRAMPOLINE_GUARD", "1"); }));
  return judged(all, judge_wrapped_pulse);
}

}  // namespace handoff_integration
