#pragma once
// Throw-away homes for the tool, the files the host and the tool keep in them,
// a second copy of the tool, and the command that points the tool at a home.
// A fixture does its whole job or ends the case with its failure text,
// reported at the place in the case that called it.

#include <array>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "runner/check.hpp"
#include "vocabulary.hpp"

namespace handoff_integration {

class SandboxPool;

// A new, empty, uniquely named directory ".tmpXXXXXX" in the system's
// temporary directory, removed with its contents when its owner goes.
class SandboxHome {
 public:
  explicit SandboxHome(runner::SourcePlace place = runner::SourcePlace::current());
  ~SandboxHome();
  SandboxHome(SandboxHome&& other) noexcept;
  SandboxHome& operator=(SandboxHome&& other) noexcept;
  SandboxHome(const SandboxHome&) = delete;
  SandboxHome& operator=(const SandboxHome&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Leaves the directory where it is, for good: neither this owner, nor the
  // end of the run, nor a later run removes it.
  void keep() noexcept;

 private:
  std::filesystem::path path_;
  // Its permissions as made, when a pool may take it back; unknown otherwise.
  std::filesystem::perms made_ = std::filesystem::perms::unknown;
};

// Sandboxes kept for the next ones that the same thread makes. While a pool
// is in scope on a thread, a SandboxHome released there goes into the pool,
// and the next one made there takes it, emptied, rather than a new
// directory: each owner still starts with an empty directory that nobody
// else uses, without making and removing one (on a file system that discards
// what it frees, that costs more than a run of the tool). A directory that
// cannot be emptied, or that is not as it was made, is removed instead. The
// pool removes what it holds when it goes. A walk of contract variants keeps
// one on each of its threads.
class SandboxPool {
 public:
  SandboxPool();
  ~SandboxPool();
  SandboxPool(const SandboxPool&) = delete;
  SandboxPool& operator=(const SandboxPool&) = delete;

  // The pool in scope on this thread, if any.
  static SandboxPool* current() noexcept;
  // Takes a released directory, emptied, with its permissions as made; empty: none.
  std::optional<std::pair<std::filesystem::path, std::filesystem::perms>> take() noexcept;
  // Keeps a released directory for the next taker; false: it was not kept.
  bool give_back(const std::filesystem::path& path, std::filesystem::perms made) noexcept;

 private:
  std::vector<std::pair<std::filesystem::path, std::filesystem::perms>> held_;
  SandboxPool* outer_;
};

// A sandbox with the host's files: .claude/plugins/ (with the manifest text,
// unchanged, when one is given), .claude/settings.json and
// .claude/LIVE_AGENT_IDS.json. Nothing below .zarn.
SandboxHome setup_host_home(std::optional<std::string_view> manifest,
                            runner::SourcePlace place = runner::SourcePlace::current());

// Writes the host's files into the existing directory `home`, as
// setup_host_home does into its sandbox.
void write_host_files(const std::filesystem::path& home, std::optional<std::string_view> manifest,
                      runner::SourcePlace place = runner::SourcePlace::current());

// The tool this run judges (see tool_exe_path), its file name, under which
// every copy of it is installed too, and its directory; a tool path without
// a directory ends the case with the missing-value text.
std::filesystem::path tool_path();
std::filesystem::path tool_file_name();
std::filesystem::path tool_directory(runner::SourcePlace place = runner::SourcePlace::current());

// The tool's directory with every link in it followed and no '.' or '..'
// piece left: where spellings of the tool's own path are built from, since a
// '..' joined to the text as given leaves a linked directory's target and
// can name another directory altogether. A directory that cannot be resolved
// ends the case with the setup-failure text.
std::filesystem::path tool_real_directory(runner::SourcePlace place = runner::SourcePlace::current());

// Ends the case with the setup-failure text unless `spelt` names the tool
// this run judges: a spelling that went wrong would judge another file, or
// none, and blame the tool for it.
void expect_names_the_tool(const std::filesystem::path& spelt,
                           runner::SourcePlace place = runner::SourcePlace::current());

// A version-2 manifest that installs the tool's plugin in `install_dir`.
std::string manifest_json(const std::filesystem::path& install_dir);

// One plugin of a manifest: its key and the directory of its first record.
struct PluginInstall {
  std::string_view key;
  std::filesystem::path install_dir;
};

// A version-2 manifest with these plugins, in this order, each with one
// install record as manifest_json writes it.
std::string plugins_manifest_json(std::initializer_list<PluginInstall> plugins);

// Copies the tool into `dir` under its own file name, replacing a file of
// that name; returns the copy's path.
std::filesystem::path copy_tool_binary(const std::filesystem::path& dir,
                                       runner::SourcePlace place = runner::SourcePlace::current());

// Copies `program` into `dir` under the tool's file name; returns the copy's path.
std::filesystem::path install_as_tool(const std::filesystem::path& program, const std::filesystem::path& dir,
                                      runner::SourcePlace place = runner::SourcePlace::current());

// Ends the case with the setup-failure text and what `error` says, or what
// `detail` says: "{setup-failure text}: {detail}". Every failed setup step
// ends its case through one of these.
[[noreturn]] void fail_setup(const platform::Error& error, runner::SourcePlace place = runner::SourcePlace::current());
[[noreturn]] void fail_setup(std::string_view detail, runner::SourcePlace place = runner::SourcePlace::current());

// Creates `dir` and its missing parents; a failure ends the case with the
// setup-failure text.
void make_directories(const std::filesystem::path& dir, runner::SourcePlace place = runner::SourcePlace::current());

// Registers a listener `id` in `home` (.zarn/quibery/{id} with inbox/, ready
// and info.json naming this process); returns the listener directory.
std::filesystem::path register_listener(const std::filesystem::path& home, std::string_view id,
                                        runner::SourcePlace place = runner::SourcePlace::current());

// The arguments of a poll of `id` that listens once: "poll {id} listen
// --once", then "--psyche" when asked for, then "--pulse-interval {interval}".
std::vector<std::string> poll_arguments(std::string_view id, std::string_view interval, bool psyche = false);

// A command that runs the tool with HOME, USERPROFILE and ZARN_HOME of `home`
// and without any inherited control variable.
platform::Command tool_command(const std::filesystem::path& home);

// Writes `bytes` as the whole content of `file`; a failure ends the case with
// the setup-failure text.
void write_file(const std::filesystem::path& file, std::string_view bytes,
                runner::SourcePlace place = runner::SourcePlace::current());

// Whether metadata of `file` can be read, links followed.
bool file_exists(const std::filesystem::path& file);

// A path as the bytes the platform's UTF-8 form gives, unchanged.
std::string native_text(const std::filesystem::path& path);

// A path as UTF-8 text, any part that is not valid Unicode as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace handoff_integration
