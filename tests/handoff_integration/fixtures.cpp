/*
 * Builds the on-disk surroundings of a test case: throw-away homes, the host's and a listener's
 * files, copies of the tool and the command that starts it. A SandboxHome first asks the thread's
 * innermost SandboxPool for a used directory and makes a new one only when there is none; on
 * destruction it offers the directory back and removes it if refused. The pool pointer and the
 * name generator are per thread, so neither needs a lock. Setup steps that fail end the case at
 * the caller's place, so later steps can rely on earlier ones.
 */
#include "fixtures.hpp"

#include <array>
#include <random>

#include <fmt/format.h>

#include "cleanup/directories.hpp"
#include "handoff/handoff.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/splitmix.hpp"
#include "platform/this_process.hpp"
#include "platform/utf8.hpp"
#include "runner/check.hpp"
#include "runner/escape.hpp"
#include "sandbox_names.hpp"
#include "tool_exe_path.hpp"
#include "vocabulary.hpp"

namespace handoff_integration {

namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 65536;
// Attempts 1 to 3 use the state the thread already has. The loop compares for equality, so the
// reseed happens once, at attempt 4, and not on every later attempt.
constexpr int kReseedBeforeAttempt = 4;

// A fast generator with one state per thread; uniqueness comes from the
// exclusive creation, not from the quality of the names.
class NameGenerator {
 public:
  NameGenerator() { reseed(); }
  void reseed() {
    // Two draws fill the 64-bit state, the first in the upper half and the second in the lower.
    // The cast must come before the shift: shifting a 32-bit value by 32 is undefined.
    std::random_device os_random;
    rng_.state = (static_cast<std::uint64_t>(os_random()) << 32) ^ os_random();
  }
  std::string next_name() { return sandbox_name(rng_); }

 private:
  platform::SplitMix64 rng_;
};

thread_local NameGenerator t_names;
// Points at the innermost live pool of this thread without owning it; null when no pool is in
// scope.
thread_local SandboxPool* t_pool = nullptr;

// A directory's permissions, not following a link; unknown when it cannot be told.
fs::perms permissions_of(const fs::path& path) noexcept {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // A link to a directory counts as unknown too, because the status is that of the link itself.
  // SandboxHome treats unknown as "never give this to a pool".
  return ec || !fs::is_directory(status) ? fs::perms::unknown : status.permissions();
}

fs::path temp_base(runner::SourcePlace place) {
  auto found = platform::temp_directory();
  if (!found) fail_setup(found.error(), place);
  fs::path base = std::move(*found);
  // The system's form may keep a trailing separator; the sandbox path is the
  // base joined with the name.
  if (!base.has_filename()) base = base.parent_path();
  return base;
}

}  // namespace

void fail_setup(const platform::Error& error, runner::SourcePlace place) { fail_setup(error.describe(), place); }

// Does not return, which is why callers may dereference a result right after testing it for
// failure.
void fail_setup(std::string_view detail, runner::SourcePlace place) {
  runner::fail(fmt::format("{}: {}", runner::SETUP_FAILURE_TEXT, detail), place);
}

fs::path tool_path() { return platform::path_from_utf8(tool_exe_path()); }

fs::path tool_file_name() { return tool_path().filename(); }

fs::path tool_directory(runner::SourcePlace place) {
  const fs::path tool = tool_path();
  return runner::must_have(tool.has_parent_path() ? std::optional(tool.parent_path()) : std::nullopt, place);
}

fs::path tool_real_directory(runner::SourcePlace place) {
  std::error_code ec;
  fs::path real = fs::canonical(tool_directory(place), ec);
  if (ec) fail_setup(platform::error_from("resolve the tool's directory", ec, path_text(tool_directory(place))), place);
  // A root directory such as "/" resolves without error but has an empty file name, so it is
  // turned down separately.
  if (!real.has_filename()) fail_setup(fmt::format("the tool's directory {} has no name", path_text(real)), place);
  return real;
}

void expect_names_the_tool(const fs::path& spelt, runner::SourcePlace place) {
  if (handoff::is_same_file(spelt, tool_path())) return;
  fail_setup(fmt::format("{} was meant to name the tool {} but does not", path_text(spelt), path_text(tool_path())),
             place);
}

void make_directories(const fs::path& dir, runner::SourcePlace place) {
  std::error_code ec;
  // The returned bool is ignored on purpose: false without an error means the directory was
  // already there, which is as good as having made it.
  fs::create_directories(dir, ec);
  if (ec) fail_setup(platform::error_from("create directory", ec, path_text(dir)), place);
}

SandboxHome::SandboxHome(runner::SourcePlace place) {
  SandboxPool* const pool = SandboxPool::current();
  if (pool != nullptr) {
    // The pool has already emptied this directory. Its recorded permissions come along with it, so
    // that it can go back to a pool again later.
    if (auto reused = pool->take()) {
      path_ = std::move(reused->first);
      made_ = reused->second;
      return;
    }
  }
  const fs::path base = temp_base(place);
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    if (attempt == kReseedBeforeAttempt) t_names.reseed();
    fs::path candidate = base / t_names.next_name();
    // Three outcomes: an error ends the case, false means the name is taken and the loop draws
    // another, true means the directory now belongs to this object.
    const auto created = cleanup::create_live_directory(candidate, &kLeftoverNames);
    if (!created) fail_setup(created.error(), place);
    if (created.value()) {
      path_ = std::move(candidate);
      // Recorded only while a pool is in scope. A sandbox made without one keeps unknown, so the
      // destructor removes it even if a pool has come into scope since.
      if (pool != nullptr) made_ = permissions_of(path_);
      return;
    }
  }
  fail_setup(fmt::format("already exists: too many temporary files exist: {}", path_text(base)), place);
}

SandboxHome::~SandboxHome() {
  // The path is empty after keep() or after a move; there is nothing left to release then.
  if (path_.empty()) return;
  SandboxPool* const pool = SandboxPool::current();
  // The pool asked is the one in scope where the sandbox dies, not where it was made. Once
  // give_back returns true the directory is the pool's to remove.
  if (pool != nullptr && made_ != fs::perms::unknown && pool->give_back(path_, made_)) return;
  // A failed removal changes nothing for the case; the runner tries again
  // at the end of the run and names what is left.
  cleanup::remove_live_directory(path_);
}

void SandboxHome::keep() noexcept {
  if (path_.empty()) return;
  // The path is needed for this call, so it is cleared only afterwards; clearing it is what stops
  // the destructor from removing the directory.
  cleanup::keep_live_directory(path_);
  path_.clear();
}

// A plain move would leave the other path valid but unspecified. The exchange guarantees it is
// empty, so just one of the two objects releases the directory.
SandboxHome::SandboxHome(SandboxHome&& other) noexcept
    : path_(std::exchange(other.path_, {})), made_(std::exchange(other.made_, fs::perms::unknown)) {}

SandboxHome& SandboxHome::operator=(SandboxHome&& other) noexcept {
  if (this != &other) {
    // Takes over the directory held so far and releases it at the end of this block, through the
    // destructor. Without the self-assignment test, a self-move would release the directory still
    // in use.
    SandboxHome old(std::move(*this));
    path_ = std::exchange(other.path_, {});
    made_ = std::exchange(other.made_, fs::perms::unknown);
  }
  return *this;
}

// Pools nest like a stack: each remembers the one it hides and puts it back when it goes. They
// must therefore be destroyed on the thread that made them, innermost first.
SandboxPool::SandboxPool() : outer_(std::exchange(t_pool, this)) {}

SandboxPool::~SandboxPool() {
  t_pool = outer_;
  for (const auto& [path, made] : held_) cleanup::remove_live_directory(path);
}

SandboxPool* SandboxPool::current() noexcept { return t_pool; }

std::optional<std::pair<fs::path, fs::perms>> SandboxPool::take() noexcept {
  // Last in, first out. Each pass drops one entry, so the loop ends even if every directory is
  // rejected. A returned entry has left the list, so the pool's destructor will not remove it
  // under its new owner.
  while (!held_.empty()) {
    auto held = std::move(held_.back());
    held_.pop_back();
    // A directory whose permissions changed since it was made (by a tool
    // run in it), or that cannot be emptied, is no fresh one: it goes.
    if (permissions_of(held.first) == held.second && cleanup::empty_live_directory(held.first)) return held;
    cleanup::remove_live_directory(held.first);
  }
  return std::nullopt;
}

bool SandboxPool::give_back(const fs::path& path, fs::perms made) noexcept {
  try {
    // Stores a copy of the path, so if this throws the caller still has its own and can remove the
    // directory.
    held_.emplace_back(path, made);
    return true;
  } catch (...) {
    return false;  // out of memory: removed as without a pool
  }
}

std::string path_text(const fs::path& path) {
  // u8string converts the platform's form to UTF-8; on POSIX the bytes are
  // taken as they are and repaired.
  return platform::to_valid_utf8(native_text(path));
}

std::string native_text(const fs::path& path) { return platform::path_to_utf8(path); }

void write_file(const fs::path& file, std::string_view bytes, runner::SourcePlace place) {
  if (auto written = platform::write_file(file, bytes); !written) fail_setup(written.error(), place);
}

bool file_exists(const fs::path& file) {
  // The error code is there to keep a failed lookup from throwing. A missing file, or a link whose
  // target is gone, simply gives false.
  std::error_code ec;
  return fs::exists(fs::status(file, ec));
}

SandboxHome setup_host_home(std::optional<std::string_view> manifest, runner::SourcePlace place) {
  SandboxHome home(place);
  write_host_files(home.path(), manifest, place);
  return home;
}

void write_host_files(const fs::path& home, std::optional<std::string_view> manifest, runner::SourcePlace place) {
  const fs::path claude = home / host_dir();
  // Creates the missing parents as well, and must come before the writes below, which need their
  // directories to exist.
  make_directories(home / plugins_dir(), place);
  if (manifest) write_file(home / manifest_file(), *manifest, place);
  const std::string tool = runner::json_escape(tool_exe_path_forward());
  // Doubled braces stand for single ones in the format string. A tool at /opt/quib gives
  // {"env":{"QUIB":"/opt/quib","LIVE":"/opt/quib live"},"hooks":{}}.
  write_file(claude / "settings.json",
             fmt::format(R"({{"env":{{"QUIB":"{}","LIVE":"{} live"}},"hooks":{{}}}})", tool, tool), place);
  write_file(claude / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})", place);
}

std::string manifest_json(const fs::path& install_dir) { return plugins_manifest_json({{"zarn@mokett", install_dir}}); }

std::string plugins_manifest_json(std::initializer_list<PluginInstall> plugins) {
  std::string members;
  for (const PluginInstall& plugin : plugins) {
    // A comma goes before each member but the first. An empty list leaves the text empty and gives
    // {"version":2,"plugins":{}}.
    if (!members.empty()) members += ',';
    members += fmt::format(R"("{}":[{{"installPath":"{}","version":"test-bin-b","scope":"user"}}])",
                           runner::json_escape(plugin.key), runner::json_escape(path_text(plugin.install_dir)));
  }
  return fmt::format(R"({{"version":2,"plugins":{{{}}}}})", members);
}

namespace {

// An install in the temporary directory must be named in a manifest, which
// is UTF-8, and run from there. Where it cannot, the case says so, not a
// check that would blame the tool.
void check_install_place(const fs::path& dir, runner::SourcePlace place) {
  std::string_view reason;
  // The two forms differ just when path_text had to repair something, so comparing them tests
  // whether the path is valid UTF-8.
  if (native_text(dir) != path_text(dir)) {
    reason = "its path is not valid UTF-8, so a manifest cannot name a copy of the tool in it";
  } else if (!platform::allows_programs(dir)) {
    reason = "its file system is mounted without permission to run programs (noexec)";
  } else {
    return;
  }
  fail_setup(fmt::format("the temporary directory {} cannot hold an install of the tool: {}",
                         path_text(temp_base(place)), reason),
             place);
}

}  // namespace

fs::path install_as_tool(const fs::path& program, const fs::path& dir, runner::SourcePlace place) {
  check_install_place(dir, place);
  const fs::path tool = tool_path();
  // The copy gets the tool's file name whatever the program is called, so another program can
  // stand in the tool's place.
  fs::path target = dir / runner::must_have(tool.has_filename() ? std::optional(tool.filename()) : std::nullopt, place);
  if (auto copied = platform::copy_executable(program, target); !copied) {
    runner::fail(fmt::format("failed to copy test binary: {}", copied.error().describe()), place);
  }
  return target;
}

fs::path copy_tool_binary(const fs::path& dir, runner::SourcePlace place) {
  return install_as_tool(tool_path(), dir, place);
}

fs::path register_listener(const fs::path& home, std::string_view id, runner::SourcePlace place) {
  fs::path listener = home / listeners_dir() / platform::path_from_utf8(id);
  // Making the inbox also makes the listener directory above it, which the two files below are
  // written into.
  make_directories(listener / "inbox", place);
  write_file(listener / "ready", "", place);
  // The pid is that of the suite itself, a process sure to be running while the case is. The two
  // raw strings join into one format string, hence the comma that ends the first.
  write_file(listener / "info.json",
             fmt::format(R"({{"quib_id":"{}","started":"2026-04-19T00:00:00Z","mode":"listen","pid":{},)"
                         R"("session_id":"test","state":"listener"}})",
                         runner::json_escape(id), platform::current_process_id()),
             place);
  return listener;
}

std::vector<std::string> poll_arguments(std::string_view id, std::string_view interval, bool psyche) {
  std::vector<std::string> args = {"poll", std::string(id), "listen", "--once"};
  if (psyche) args.emplace_back("--psyche");
  args.emplace_back("--pulse-interval");
  args.emplace_back(interval);
  return args;
}

platform::Command tool_command(const fs::path& home) {
  platform::Command command;
  command.program = tool_path();
  // Uses the unrepaired text: with U+FFFD in place of invalid bytes, the variables would name a
  // different directory from the one the case prepared.
  const std::string home_text = native_text(home);
  command.env = {{"HOME", home_text}, {"USERPROFILE", home_text}, {"ZARN_HOME", native_text(home / zarn_dir())}};
  // The tool's own control variables are never inherited (a run started from
  // inside an agent session has them): a case sets the ones it means.
  command.env_remove.assign(kControlVariables.begin(), kControlVariables.end());
  return command;
}

}  // namespace handoff_integration
