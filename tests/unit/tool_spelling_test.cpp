// Every spelling of TOOL_EXE_PATH judges the same tool: the whole suite run
// against the bundled stand-in, and against a second quib written apart from
// it, each named relatively, with '.' and '..' pieces, a
// doubled separator, through a link to it or to its directory, and on
// Windows with forward slashes and in capitals. Decoys of the tool's name
// stand where a '..' joined to the text as given would land; they must never
// run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "cleanup/child_registry.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "program_run.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"
#include "text_checks.hpp"
#include "tool_exe_path.hpp"

namespace fs = std::filesystem;

namespace {

// How the tool is named: the text, relative to the installed copy's
// directory `r1` of the layout below, and whether it needs symbolic links.
struct Spelling {
  std::string name;
  std::string (*text)(const fs::path& root);
  bool relative = false;  // started from r1, as a relative path is meant
  bool needs_links = false;
  bool windows_only = false;
  // Under Wine a whole run of the suite takes seconds, not one: the spellings
  // that Windows reads its own way run there, the rest on POSIX alone.
  bool on_windows = false;
};

std::string native(const fs::path& path) { return platform::path_to_utf8(path); }

std::string tool_name() {
  return platform::path_to_utf8(platform::path_from_utf8(handoff_integration::tool_exe_path()).filename());
}

std::string sep() { return std::string(1, platform::kPathSeparator); }

std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

std::string forward(std::string text) {
  for (char& c : text) c = c == '\\' ? '/' : c;
  return text;
}

const Spelling kSpellings[] = {
    {"relative_dot", [](const fs::path&) { return "." + sep() + tool_name(); }, true, false, false, true},
    {"relative_dot_dot", [](const fs::path&) { return ".." + sep() + "r1" + sep() + tool_name(); }, true},
    {"bare_file_name", [](const fs::path&) { return tool_name(); }, true},
    {"dot_piece", [](const fs::path& root) { return native(root / "releases" / "r1" / "." / tool_name()); }},
    {"doubled_separator",
     [](const fs::path& root) { return native(root / "releases") + sep() + sep() + "r1" + sep() + tool_name(); }},
    {"dot_dot_piece", [](const fs::path& root) { return native(root / "releases" / "r1" / ".." / "r1" / tool_name()); },
     false, false, false, true},
    {"linked_directory", [](const fs::path& root) { return native(root / "current" / tool_name()); }, false, true},
    {"link_to_the_tool", [](const fs::path& root) { return native(root / "links" / tool_name()); }, false, true},
    {"forward_slashes", [](const fs::path& root) { return forward(native(root / "releases" / "r1" / tool_name())); },
     false, false, true, true},
    {"capitals", [](const fs::path& root) { return upper(native(root / "releases" / "r1" / tool_name())); }, false,
     false, true, true},
};

// Named in a failure by its name, not its bytes.
void PrintTo(const Spelling& spelling, std::ostream* out) { *out << spelling.name; }

// The correct tools: the stand-in and the independent quib.
struct Tool {
  std::string name;
  std::string (*path)();
};

const Tool kTools[] = {
    {"stand_in", [] { return handoff_integration::tool_exe_path(); }},
    {"independent", [] { return std::string(test_paths::independent_quib); }},
};

void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.name; }

class ToolSpelling : public ::testing::TestWithParam<std::tuple<Tool, Spelling>> {};

// root/releases/r1/quib: the installed tool; root/current: a link to
// releases/r1, as install layouts keep the current release;
// root/links/quib: a link to the tool. The recorder, under the tool's name,
// stands at releases/quib (where "r1/./.././quib" lands) and at
// releases/current/quib (where "current/../current/quib" lands when the
// '..' is taken before the link is followed).
TEST_P(ToolSpelling, TheWholeSuitePassesACorrectToolAndNoDecoyRuns) {
  const Tool& correct = std::get<0>(GetParam());
  const Spelling& spelling = std::get<1>(GetParam());
  if (spelling.windows_only && !platform::kIsWindows) GTEST_SKIP() << "a Windows spelling";
  if (platform::kIsWindows && !spelling.on_windows) GTEST_SKIP() << "run on POSIX, where a run costs less";
  const TempDir root;
  const fs::path r1 = root.path() / "releases" / "r1";
  fs::create_directories(r1);
  const fs::path tool = platform::path_from_utf8(correct.path());
  ASSERT_TRUE(platform::copy_executable(tool, r1 / tool_name()).ok());
  std::vector<fs::path> decoys = {root.path() / "releases"};
  if (spelling.needs_links) {
    std::error_code ec;
    fs::create_directory_symlink(fs::path("releases") / "r1", root.path() / "current", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    fs::create_directories(root.path() / "links");
    fs::create_symlink(r1 / tool_name(), root.path() / "links" / tool_name());
    decoys.push_back(root.path() / "releases" / "current");
  }
  for (const fs::path& dir : decoys) {
    fs::create_directories(dir);
    ASSERT_TRUE(platform::copy_executable(handoff_integration::recorder_exe_path(), dir / tool_name()).ok());
  }

  platform::Command suite;
  suite.program = platform::path_from_utf8(test_paths::suite);
  suite.args = {"-q"};
  suite.env = program_run::with(program_run::plain_reports(), {{"TOOL_EXE_PATH", spelling.text(root.path())}});
  if (spelling.relative) {
    suite.working_directory = r1;
    // A bare name is a path relative to the working directory, never a
    // program looked up through PATH.
    const char list_separator = platform::kIsWindows ? ';' : ':';
    const char* inherited = std::getenv("PATH");
    suite.env.emplace_back("PATH", native(root.path() / "releases") + list_separator + (inherited ? inherited : ""));
  }
  const auto done = cleanup::run_captured_process(suite);
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_EQ(done->exit_code, 0) << program_run::failures_first(done->out) << done->err;
  EXPECT_CONTAINS(done->out, "test result: ok.");
  for (const fs::path& dir : decoys) {
    EXPECT_FALSE(fs::exists(dir / "recorded.txt")) << "the decoy in " << native(dir) << " ran";
  }
}

INSTANTIATE_TEST_SUITE_P(Spellings, ToolSpelling,
                         ::testing::Combine(::testing::ValuesIn(kTools), ::testing::ValuesIn(kSpellings)),
                         [](const auto& param_info) {
                           return std::get<0>(param_info.param).name + "_" + std::get<1>(param_info.param).name;
                         });

// No false verdict over many worlds: each correct tool passes every case,
// the ignored pulse case too, for seeds other than the default.
class GeneratedWorlds : public ::testing::TestWithParam<std::tuple<Tool, int>> {};

TEST_P(GeneratedWorlds, ACorrectToolPassesEveryWorldOfTheSeed) {
  const Tool& correct = std::get<0>(GetParam());
  // Under Wine, one further seed of the default worlds.
  if (platform::kIsWindows && std::get<1>(GetParam()) > 2) GTEST_SKIP() << "run on POSIX, where a run costs less";
  platform::Command suite;
  suite.program = platform::path_from_utf8(test_paths::suite);
  suite.args = {"-q", "--include-ignored"};
  suite.env =
      program_run::with(program_run::plain_reports(), {{"TOOL_EXE_PATH", correct.path()},
                                                       {"CONTRACT_SEED", std::to_string(std::get<1>(GetParam()))},
                                                       {"CONTRACT_WORLDS", "40"}});
  const auto done = cleanup::run_captured_process(suite);
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_EQ(done->exit_code, 0) << program_run::failures_first(done->out) << done->err;
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedWorlds,
                         ::testing::Combine(::testing::ValuesIn(kTools), ::testing::Range(2, 6)),
                         [](const auto& param_info) {
                           return std::get<0>(param_info.param).name + "_seed_" +
                                  std::to_string(std::get<1>(param_info.param));
                         });

}  // namespace
