#pragma once
// The world of one contract variant: every input that a rule leaves open (a
// Setup), the places that a manifest may name, and the sandboxes that hold
// them, made and removed with the variant. Shared by the parts of the
// contract cases; the cases and the registry see only contract.hpp.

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

#include "fixtures.hpp"
#include "platform/process.hpp"
#include "runner/check.hpp"
#include "tool_run.hpp"

namespace handoff_integration::contract {

namespace fs = std::filesystem;

// A name that a careless tool mangles: blanks, a quote, a shell variable and
// letters outside ASCII (all of them allowed in a Windows file name too).
inline constexpr std::string_view kOddName = "it's \u00e9t\u00e9 $HOME \u65e5\u672c";

// Names beyond the first plane of Unicode: four bytes each in UTF-8, a
// surrogate pair each in UTF-16 and in JSON's escapes.
inline constexpr std::string_view kBeyondTheFirstPlane = "plane \U0001F600 \U00010348";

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
  bool by_name = false;       // started by its bare file name, found through PATH, as a shell starts it
  bool in_a_project = false;  // started in a directory of its own with host files that name the decoy
  ManifestShape manifest;
  bool decoy = false;  // make the decoy copy for the manifest to name
  Install install;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string id = "contract-id";
  std::string interval = "2";
  bool registered = false;                                 // a listener `id` registered by this (live) process
  std::vector<std::pair<std::string, std::string>> inbox;  // message files: name and content
  unsigned info_style = 0;              // how the registration's info.json is written; 0: as the fixtures write it
  std::size_t info_padding = 0;         // bytes of a long text member in info.json, before its pid
  std::string copy_exit;                // the exit code the installed copy ends with; empty: 0
  HomeLink home_link = HomeLink::none;  // a symbolic link on the way to the tool's home
  Relink relink;                        // links put in place of files or directories below the home
  Change change;                        // a first run, then this change, then the judged run
  unsigned at_once = 1;                 // judged runs started at the same moment in this world, each judged
};

// A registration's info.json naming this (live) process, written in the way
// `style` (1 to 3) names: members in another order, over several lines with
// members of other types beside, keys written with escapes; with `padding`,
// its "session_id" holds that many bytes and comes before its pid.
std::string info_json(std::string_view id, unsigned style, std::size_t padding = 0);

// Whether this system lets us make symbolic links here (Windows needs a right for them).
bool symlinks_allowed();

// Makes `link` a symbolic link to `target`; a failure ends the variant with
// the setup-failure text.
void make_symlink(const fs::path& target, const fs::path& link,
                  runner::SourcePlace place = runner::SourcePlace::current());

// Moves `from` to `to`; a failure ends the variant with the setup-failure text.
void move_entry(const fs::path& from, const fs::path& to, runner::SourcePlace place = runner::SourcePlace::current());

// A path with one more separator before its last piece.
fs::path doubled_separator(const fs::path& path);

// A path's bytes with every ASCII letter in upper case.
std::string upper_case(const fs::path& path);

// One copy of the recorder and one of the tool for a whole case, in a sandbox
// of its own. Variants get hard links to them (copies where the file system
// has none), so that a case copies each program once, not once per variant,
// and nothing outside a sandbox is ever linked.
class Originals {
 public:
  enum class Program { recorder, tool };

  // The program placed in `dir` under the tool's file name; its path.
  fs::path place(Program program, const fs::path& dir, runner::SourcePlace place = runner::SourcePlace::current());

 private:
  // Made by the first variant that needs it. A failure ends that variant and
  // leaves the original unmade for the next to try (a plain lock, not
  // call_once, which some thread libraries leave stuck when the call throws).
  fs::path original_of(Program program, runner::SourcePlace place);

  std::mutex mutex_;
  std::optional<SandboxHome> box_;
  fs::path recorder_;
  fs::path tool_;
};

// The whole world of one variant, removed when it goes: the home, the
// install directory, and a scratch directory for decoys, links and copies.
class World {
 public:
  World(const Setup& setup, Originals& originals, runner::SourcePlace place = runner::SourcePlace::current());

  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // A world whose variant fails keeps its sandboxes when the walk is told
  // to, and says where in the variant's trace.
  ~World();

  // Runs the tool in this world; the first run of a world with a change
  // runs it once more after the change, and that second run counts. A world
  // of several runs at once starts that many at the same moment, and each
  // counts: the first is the one `run` would return.
  std::vector<std::unique_ptr<ToolRun>> runs(const platform::Command& command, std::string_view what,
                                             runner::SourcePlace place);

  const fs::path& home() const { return home_; }
  const Places& places() const { return places_; }
  const Installed& installed() const { return installed_; }

  // The tool's command for this world: its program, the home, `args` and `env`.
  platform::Command command(const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env) const;

  // What the installed copy or the decoy recorded, when either ran; of runs
  // of the copy at once, the `n`-th record (from 0).
  std::optional<std::string> copy_record(std::size_t n = 0) const {
    if (installed_.record.empty()) return std::nullopt;
    return record_at(installed_.record.parent_path() / record_file_name(n));
  }
  // How many runs the judged command is started at once.
  unsigned at_once() const { return at_once_; }
  std::optional<std::string> decoy_record() const {
    return places_.decoy_dir.empty() ? std::nullopt : record_at(places_.decoy_dir / kRecordFile);
  }

 private:
  static std::optional<std::string> record_at(const fs::path& file);
  // The exit code the installed copy is to end with, written beside it.
  void write_copy_exit(runner::SourcePlace place) const;
  static void note(const platform::Command& command);

  SandboxHome home_box_;
  SandboxHome install_box_;
  SandboxHome scratch_;
  Originals& originals_;
  Change change_;
  unsigned at_once_ = 1;
  std::string copy_exit_;
  int exceptions_at_start_ = std::uncaught_exceptions();
  fs::path home_;
  fs::path program_;
  bool by_name_ = false;
  std::optional<fs::path> working_directory_;
  Places places_;
  Installed installed_;
};

}  // namespace handoff_integration::contract
