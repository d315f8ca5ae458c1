/*
 * Turns a Setup into real directories, files and links, and runs the tool among them. World's
 * constructor builds everything in a fixed order, since later steps read paths that earlier ones
 * filled in; command then describes how to start the tool, and runs starts it, once or several
 * times at the same moment. Originals is shared between worlds and hands out links to one copy of
 * each program. Failures travel as exceptions, and the destructor uses that to tell whether to
 * keep the sandboxes.
 */
#include "contract_world.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/this_process.hpp"
#include "runner/escape.hpp"
#include "tool_exe_path.hpp"
#include "variants.hpp"
#include "vocabulary.hpp"

namespace handoff_integration::contract {

// Finds out by trying: it links to a sandbox from inside that sandbox. The static makes this
// happen once per process, also when several threads ask at the same time, and later calls reuse
// the answer.
bool symlinks_allowed() {
  static const bool allowed = [] {
    const SandboxHome probe;
    std::error_code ec;
    fs::create_directory_symlink(probe.path(), probe.path() / "link", ec);
    return !ec;
  }();
  return allowed;
}

// Something already standing at the link's path counts as a failure too. The error names the link,
// not the target, which need not exist.
void make_symlink(const fs::path& target, const fs::path& link, runner::SourcePlace place) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  if (ec) fail_setup(platform::error_from("symlink", ec, path_text(link)), place);
}

void move_entry(const fs::path& from, const fs::path& to, runner::SourcePlace place) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) fail_setup(platform::error_from("rename", ec, path_text(from)), place);
}

// Joined as text, because the path's own operator/ would put in a single separator: /a/b becomes
// /a//b.
fs::path doubled_separator(const fs::path& path) {
  const std::string sep(1, platform::kPathSeparator);
  return platform::path_from_utf8(native_text(path.parent_path()) + sep + sep + native_text(path.filename()));
}

// Works byte by byte and without the locale. The bytes of a letter outside ASCII are never in the
// range a to z in UTF-8, so such letters pass through unchanged.
std::string upper_case(const fs::path& path) {
  std::string text = native_text(path);
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// A hard link is the same file under another name, so writing to a placed program or changing its
// permissions would reach the original and every other variant linked to it. Any failure to link,
// not only a file system without links, leads to a copy.
fs::path Originals::place(Program program, const fs::path& dir, runner::SourcePlace place) {
  const fs::path original = original_of(program, place);
  const fs::path target = dir / tool_file_name();
  std::error_code ec;
  fs::create_hard_link(original, target, ec);
  return ec ? install_as_tool(original, dir, place) : target;
}

// The lock is held while the program is copied, so a second variant waits for the finished file
// and does not start a copy of its own. The path is returned by value, for use after the lock is
// released.
fs::path Originals::original_of(Program program, runner::SourcePlace place) {
  const std::lock_guard lock(mutex_);
  fs::path& original = program == Program::recorder ? recorder_ : tool_;
  if (!original.empty()) return original;
  if (!box_) box_.emplace(place);
  // Both programs are stored under the tool's file name, so each needs a directory of its own.
  const fs::path home = box_->path() / (program == Program::recorder ? "recorder" : "tool");
  make_directories(home, place);
  // Assigned only after the copy has succeeded; until then the path stays empty, which is what
  // makes the next caller try again.
  original = install_as_tool(program == Program::recorder ? recorder_exe_path() : tool_path(), home, place);
  return original;
}

std::string info_json(std::string_view id, unsigned style, std::size_t padding) {
  const std::string pid = std::to_string(platform::current_process_id());
  const std::string quib_id = runner::json_escape(id);
  // Padding takes precedence over the style. A blank ends each full 64 bytes of the text: with a
  // padding of 200 the blanks stand at 63, 127 and 191.
  if (padding != 0) {
    std::string session(padding, 's');
    for (std::size_t i = 63; i < padding; i += 64) session[i] = ' ';
    return fmt::format(R"({{"quib_id":"{}","session_id":"{}","state":"listener","pid":{},"mode":"listen",)"
                       R"("started":"2026-04-19T00:00:00Z"}})",
                       quib_id, session, pid);
  }
  switch (style % 4) {
    case 1:  // its members the other way round
      return fmt::format(R"({{"state":"listener","session_id":"test","pid":{},"mode":"listen",)"
                         R"("started":"2026-04-19T00:00:00Z","quib_id":"{}"}})",
                         pid, quib_id);
    case 2:  // over several lines, with members of other types beside
      // The nested "pid" of 0 comes before the real one, so a reader that takes the first match in
      // the text gets the wrong process.
      return fmt::format(
          "{{\n  \"quib_id\" : \"{}\",\n\t\"tags\": [1, {{\"pid\": 0}}, null],\n  \"pid\"\t:\r\n {} ,\n"
          "  \"started\": \"2026-04-19T00:00:00Z\", \"mode\": \"listen\", \"weight\": -1.5e-3,\n"
          "  \"session_id\": \"test\", \"state\": \"listener\"\n}}\n",
          quib_id, pid);
    default:  // the keys written with escapes
      return fmt::format(R"({{"quib\u005fid":"{}","p\u0069d":{},"started":"2026-04-19T00:00:00Z",)"
                         R"("mode":"listen","session_id":"test","state":"listener"}})",
                         quib_id, pid);
  }
}

// The order of the steps matters: places_ has to be complete before the manifest is shaped, the
// home's content has to be written before relink moves it, and the link to the home comes last.
// Zero runs at once is raised to one.
World::World(const Setup& setup, Originals& originals, runner::SourcePlace place)
    : home_box_(place),
      install_box_(place),
      scratch_(place),
      originals_(originals),
      change_(setup.change),
      at_once_(std::max(setup.at_once, 1U)),
      copy_exit_(setup.copy_exit),
      by_name_(setup.by_name) {
  home_ = setup.home_dir.empty() ? home_box_.path() : home_box_.path() / platform::path_from_utf8(setup.home_dir);
  places_.install_dir = setup.install_dir.empty() ? install_box_.path()
                                                  : install_box_.path() / platform::path_from_utf8(setup.install_dir);
  make_directories(places_.install_dir, place);
  places_.tool_dir = tool_directory(place);
  places_.scratch = scratch_.path();
  program_ = setup.reach ? setup.reach(scratch_.path(), originals) : tool_path();
  // Taken from the path as it is spelt, so a start through a link gives the link's directory here,
  // while tool_dir does not depend on how the tool is started.
  places_.program_dir = program_.parent_path();
  if (setup.decoy || setup.in_a_project) {
    places_.decoy_dir = scratch_.path() / "decoy";
    make_directories(places_.decoy_dir, place);
    originals.place(Originals::Program::recorder, places_.decoy_dir, place);
  }
  if (setup.in_a_project) {
    // Host files in the working directory, as a project may hold them: the
    // tool reads the home's, never these.
    working_directory_ = scratch_.path() / "project";
    make_directories(*working_directory_, place);
    write_host_files(*working_directory_, manifest_json(places_.decoy_dir), place);
  }
  if (setup.install) installed_ = setup.install(places_.install_dir, scratch_.path(), originals);
  write_copy_exit(place);
  // No text means that no manifest file is wanted, which is different from an empty text.
  const std::optional<std::string> manifest = setup.manifest ? setup.manifest(places_) : std::nullopt;
  make_directories(home_, place);
  write_host_files(home_, manifest, place);
  // Inbox messages and the info.json settings have an effect only for a registered listener.
  if (setup.registered) {
    const fs::path listener = register_listener(home_, setup.id, place);
    // Replaces the registration's info.json with one in the wanted style; with both settings at
    // zero the one from register_listener stays.
    if (setup.info_style != 0 || setup.info_padding != 0) {
      write_file(listener / "info.json", info_json(setup.id, setup.info_style, setup.info_padding), place);
    }
    for (const auto& [file, content] : setup.inbox) {
      write_file(listener / "inbox" / platform::path_from_utf8(file), content, place);
    }
  }
  if (setup.relink) setup.relink(home_, scratch_.path());
  // From here on home_ is the spelling the tool is given, through the link. With the parent
  // linked, a home /box/h becomes scratch/parent/h.
  if (setup.home_link == HomeLink::home) {
    make_symlink(home_, scratch_.path() / "home", place);
    home_ = scratch_.path() / "home";
  } else if (setup.home_link == HomeLink::parent) {
    make_symlink(home_.parent_path(), scratch_.path() / "parent", place);
    home_ = scratch_.path() / "parent" / home_.filename();
  }
}

World::~World() {
  // More exceptions in flight than at construction means this world is being unwound by a failure.
  // Comparing with the stored count, not with zero, keeps the answer right for a world made while
  // another exception was already unwinding.
  if (std::uncaught_exceptions() <= exceptions_at_start_) return;
  VariantTrace* trace = current_variant_trace();
  if (trace == nullptr || !trace->keep_failed) return;
  const std::pair<const char*, SandboxHome*> boxes[] = {
      {"home", &home_box_}, {"install directory", &install_box_}, {"links, copies and decoys", &scratch_}};
  for (const auto& [what, box] : boxes) keep_for_inspection(*trace, what, *box);
}

std::vector<std::unique_ptr<ToolRun>> World::runs(const platform::Command& command, std::string_view what,
                                                  runner::SourcePlace place) {
  // The change is used up by the first call: it is cleared below, so later calls go straight to
  // the judged runs. The first run's result is dropped, but a failure in it still ends the
  // variant.
  if (change_) {
    note(command);
    (void)run_tool(command, fmt::format("{} (the first run)", what), place);
    installed_ = change_(places_, originals_);
    change_ = nullptr;
    // The new content may lie in another place, so the exit code is written again beside it.
    write_copy_exit(place);
  }
  // Sized before any thread starts, so each run writes to its own slot and no lock is needed.
  std::vector<std::unique_ptr<ToolRun>> ran(at_once_);
  std::vector<std::optional<runner::CaughtFailure>> failed(at_once_);
  // Each run at once tells a trace of its own, merged in order below.
  std::vector<VariantTrace> traces(at_once_);
  VariantTrace* const trace = current_variant_trace();
  const auto run_one = [&](unsigned i) {
    const TraceOnThisThread told(trace ? &traces[i] : nullptr);
    const std::string named =
        i == 0 ? std::string(what) : fmt::format("{} (run {} of {} at once)", what, i + 1, at_once_);
    // An exception that left a thread's function would end the whole process, so the failure is
    // kept and raised again after the joins.
    failed[i] = runner::catch_failure([&] { ran[i].reset(new ToolRun(run_tool(command, named, place))); });
  };
  std::vector<std::thread> others;
  for (unsigned i = 1; i < at_once_; ++i) {
    try {
      others.emplace_back(run_one, i);
    } catch (const std::system_error& error) {
      // Kept as this run's failure, not thrown: leaving the loop with threads still unjoined would
      // call std::terminate.
      failed[i] = runner::CaughtFailure{fmt::format("failed to spawn thread: {}", error.what()), place};
    }
  }
  // The calling thread does the first run itself, so a single run needs no extra thread.
  run_one(0);
  for (std::thread& other : others) other.join();
  // Merged in order of the run's number, not of finishing, and before a failure is raised, so that
  // the trace is complete by then.
  if (trace) {
    for (VariantTrace& told : traces) {
      trace->runs.push_back(command);
      for (std::string& ended : told.ended) trace->ended.push_back(std::move(ended));
      trace->reached_bound = trace->reached_bound || told.reached_bound;
    }
  }
  // Only the first failure in run order is raised. Past this loop every slot of the result holds a
  // run.
  for (const auto& failure : failed) {
    if (failure) runner::fail(failure->message, failure->place);
  }
  return ran;
}

platform::Command World::command(const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env) const {
  platform::Command command = tool_command(home_);
  command.program = program_;
  command.args = args;
  command.working_directory = working_directory_;
  if (by_name_) {
    // What a shell does with a bare name: it finds the file through PATH and
    // gives the program the name alone, not the path it found.
    command.arg0 = native_text(program_.filename());
    const std::string inherited = platform::get_env("PATH").value_or("");
    const char list_separator = platform::kIsWindows ? ';' : ':';
    // The program's directory goes in front, so that it is found before a program of the same name
    // elsewhere: with /usr/bin inherited, the list is /box/dir:/usr/bin.
    command.env.emplace_back("PATH", native_text(program_.parent_path()) + list_separator + inherited);
  }
  command.env.insert(command.env.end(), env.begin(), env.end());
  return command;
}

void World::write_copy_exit(runner::SourcePlace place) const {
  // Beside the copy only: with nothing installed (yet) there is no copy to end so.
  if (copy_exit_.empty() || installed_.record.empty()) return;
  write_file(installed_.record.parent_path() / kCopyExitFile, copy_exit_, place);
}

// A file that cannot be read gives the same answer as one that was never written.
std::optional<std::string> World::record_at(const fs::path& file) {
  if (file.empty()) return std::nullopt;
  auto text = platform::read_file(file);
  return text ? std::optional(std::move(*text)) : std::nullopt;
}

void World::note(const platform::Command& command) {
  if (VariantTrace* trace = current_variant_trace()) trace->runs.push_back(command);
}

}  // namespace handoff_integration::contract
