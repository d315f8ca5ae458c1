// One test per row of faults.tsv: the suite, judging the stand-in with that
// fault, must fail the named case with the expected message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fault_paths.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/this_process.hpp"
#include "program_run.hpp"

namespace {

struct FaultRow {
  std::string fault;
  std::string case_name;
  std::string message_start;
};

std::string unescape_line_breaks(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<FaultRow> read_table() {
  std::vector<FaultRow> rows;
  std::ifstream in(platform::path_from_utf8(fault_paths::table));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    FaultRow row;
    std::getline(fields, row.fault, '\t');
    std::getline(fields, row.case_name, '\t');
    std::getline(fields, row.message_start);
    row.message_start = unescape_line_breaks(row.message_start);
    rows.push_back(row);
  }
  return rows;
}

class Faults : public testing::TestWithParam<FaultRow> {};

TEST_P(Faults, AreCaughtByTheirCase) {
  const FaultRow& row = GetParam();
  auto done = program_run::run(
      {.program = fault_paths::suite,
       .args = {"-Zunstable-options", "--format", "json", "--include-ignored", "--exact", row.case_name},
       .settings = {
           {"TEST_ALLOW_UNSTABLE", "1"},
           {"TEST_NOCAPTURE", "0"},
           {"TOOL_EXE_PATH", fault_paths::faulty_tool},
           {"QUIB_STAND_IN_FAULT", row.fault},
           // A fault that a listed variant catches is proved without the
           // generated worlds, which a wrong tool makes slow (each may
           // wait a pulse); the faults that only generated worlds catch
           // are proved with them.
           {"CONTRACT_WORLDS", row.message_start.find("variant 'generated world") != std::string::npos ? "" : "0"}}});
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_EQ(done->exit_code, 101) << done->out << done->err;
  bool found = false;
  std::istringstream lines(done->out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line);
    if (event.value("type", "") != "test" || event.value("name", "") != row.case_name || !event.contains("stdout")) {
      continue;
    }
    found = true;
    EXPECT_EQ(event["event"], "failed");
    const std::string output = event["stdout"];
    EXPECT_NE(output.find("panicked at"), std::string::npos) << output;
    EXPECT_NE(output.find(":\n" + row.message_start), std::string::npos) << "expected the message to start with:\n"
                                                                         << row.message_start << "\ngot:\n"
                                                                         << output;
  }
  EXPECT_TRUE(found) << "no failed result for " << row.case_name << " in:\n" << done->out;
}

// The same program with no fault chosen is the stand-in itself: it passes
// every case, so each failure above is its fault's.
TEST(FaultyTool, WithoutAFaultPassesEveryCase) {
  auto done =
      program_run::run({.program = fault_paths::suite,
                        .args = {"-q"},
                        .settings = {{"TOOL_EXE_PATH", fault_paths::faulty_tool}, {"QUIB_STAND_IN_FAULT", ""}}});
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_EQ(done->exit_code, 0) << done->out << done->err;
}

// The lines of `text` that follow the line `heading`, up to the next line
// that does not start with two blanks, without those blanks.
std::vector<std::string> lines_below(const std::string& text, const std::string& heading) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool below = false;
  for (std::string line; std::getline(in, line);) {
    if (below && line.rfind("  ", 0) != 0) break;
    if (below) lines.push_back(line.substr(2));
    if (line == heading) below = true;
  }
  return lines;
}

// A temporary directory of the test's own for the runs below, so that what
// they keep and list stays out of the user's; removed with all it holds.
class PrivateTemp {
 public:
  PrivateTemp()
      : path_(std::filesystem::temp_directory_path() /
              ("kept-variants-test-" + std::to_string(platform::current_process_id()))) {
    std::filesystem::create_directories(path_);
  }
  ~PrivateTemp() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  program_run::Settings settings() const {
    const std::string text = platform::path_to_utf8(path_);
    return {{"TMPDIR", text}, {"TEMP", text}, {"TMP", text}};
  }

 private:
  std::filesystem::path path_;
};

program_run::Launch in_bash(const std::string& line, const std::string& fault, const PrivateTemp& temp) {
  return {.program = "/bin/bash",
          .args = {"-c", line},
          .settings = program_run::with(temp.settings(), {{"QUIB_STAND_IN_FAULT", fault}})};
}

// A tool author's way through a failure: the failed variant's sandboxes stay
// (a later run leaves them), its rerun line runs it alone, and the printed
// command, run by hand in them, does what the suite saw; the same command
// with the fault mended hands over as the rule wants.
TEST(FailedVariant, IsKeptRerunAloneAndReproducedByHand) {
  const std::string variant = "the copy is a symbolic link to a program elsewhere";
  const std::string failing = "copy_link_ignored";
  const PrivateTemp temp;
  auto done =
      program_run::run({.program = fault_paths::suite,
                        .args = {"--exact", "contract_trampoline_runs_installed_copy"},
                        .settings = program_run::with(temp.settings(), {{"TOOL_EXE_PATH", fault_paths::faulty_tool},
                                                                        {"QUIB_STAND_IN_FAULT", failing},
                                                                        {"CONTRACT_VARIANTS", variant},
                                                                        {"CONTRACT_KEEP_FAILED", "1"},
                                                                        {"TEST_NOCAPTURE", "0"}})});
  ASSERT_TRUE(done.ok()) << done.error().describe();
  ASSERT_EQ(done->exit_code, 101) << done->out << done->err;
  const std::vector<std::string> kept = lines_below(done->out, "kept for inspection:");
  ASSERT_EQ(kept.size(), 3u) << done->out;
  std::vector<std::filesystem::path> dirs;
  for (const std::string& line : kept) dirs.push_back(platform::path_from_utf8(line.substr(line.find(": ") + 2)));
  const auto remove_kept = [&] {
    for (const auto& dir : dirs) std::filesystem::remove_all(dir);
  };
  // The list of kept sandboxes names each, for a run whose report was cut short.
  const auto list = platform::read_file(temp.path() / "handoff_integration-kept.txt");
  ASSERT_TRUE(list.ok()) << list.error().describe();
  for (const auto& dir : dirs) {
    EXPECT_NE(list->find("contract_trampoline_runs_installed_copy\t" + variant + "\t"), std::string::npos) << *list;
    EXPECT_NE(list->find("\t" + platform::path_to_utf8(dir) + "\n"), std::string::npos) << *list;
    EXPECT_EQ(dir.parent_path(), temp.path());
  }
  // A later run cleans up after ended runs: kept sandboxes are not theirs to take.
  auto later =
      program_run::run({.program = fault_paths::suite,
                        .args = {"--exact", "is_same_file_literal_path_equality"},
                        .settings = program_run::with(temp.settings(), {{"TOOL_EXE_PATH", fault_paths::faulty_tool}})});
  ASSERT_TRUE(later.ok()) << later.error().describe();
  for (const auto& dir : dirs) EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
  if (platform::kIsWindows) {
    remove_kept();
    GTEST_SKIP() << "the printed POSIX lines run under bash";
  }
  // One line each, for the shell of the platform the suite runs on.
  const std::vector<std::string> by_hand = lines_below(done->out, "the tool's run, by hand:");
  ASSERT_EQ(by_hand.size(), 1u) << done->out;
  const std::filesystem::path record = dirs[2] / "real" / "recorded.txt";
  ASSERT_FALSE(std::filesystem::exists(record));
  auto faulty = program_run::run(in_bash(by_hand[0], failing, temp));
  ASSERT_TRUE(faulty.ok()) << faulty.error().describe();
  EXPECT_FALSE(std::filesystem::exists(record)) << "by hand, the faulty tool must fail as in the suite";
  EXPECT_EQ(faulty->err.find("HANDOFF: trampoline ->"), std::string::npos) << faulty->err;
  auto mended = program_run::run(in_bash(by_hand[0], "", temp));
  ASSERT_TRUE(mended.ok()) << mended.error().describe();
  EXPECT_NE(mended->err.find("HANDOFF: trampoline ->"), std::string::npos) << mended->err;
  EXPECT_TRUE(std::filesystem::exists(record)) << "by hand, the mended tool must hand over to the kept copy";
  remove_kept();

  // The rerun line runs that variant alone: it fails again, and nothing else does.
  const std::vector<std::string> rerun = lines_below(done->out, "rerun only this variant:");
  ASSERT_EQ(rerun.size(), 1u) << done->out;
  auto again = program_run::run(in_bash(rerun[0], failing, temp));
  ASSERT_TRUE(again.ok()) << again.error().describe();
  EXPECT_EQ(again->exit_code, 101) << again->out;
  EXPECT_NE(again->out.find("variant '" + variant + "' failed: "), std::string::npos) << again->out;
  EXPECT_EQ(again->out.find("failed too"), std::string::npos) << again->out;
  EXPECT_EQ(again->out.find("PowerShell"), std::string::npos) << again->out;
  const std::vector<std::string> kept_again = lines_below(again->out, "kept for inspection:");
  EXPECT_EQ(kept_again.size(), 3u) << again->out;
  for (const std::string& line : kept_again) {
    std::filesystem::remove_all(platform::path_from_utf8(line.substr(line.find(": ") + 2)));
  }
}

// Listing the variants runs nothing and names each contract case.
TEST(VariantListing, NamesEveryContractCaseAndRunsNoTool) {
  auto done = program_run::run({.program = fault_paths::suite,
                                .settings = {{"TOOL_EXE_PATH", fault_paths::faulty_tool},
                                             {"QUIB_STAND_IN_FAULT", "never_trampoline"},
                                             {"CONTRACT_LIST_VARIANTS", "1"}}});
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_EQ(done->exit_code, 0) << done->err;
  for (const char* name :
       {"contract_trampoline_runs_installed_copy: ", "contract_wrapped_poll_without_manifest_pulses: "}) {
    EXPECT_NE(done->out.find(name), std::string::npos) << done->out;
  }
  EXPECT_NE(done->out.find("  [runs] a second run after the copy is installed, the first having found none\n"),
            std::string::npos)
      << done->out;
  EXPECT_EQ(done->out.find("test result"), std::string::npos) << done->out;
}

INSTANTIATE_TEST_SUITE_P(Matrix, Faults, testing::ValuesIn(read_table()),
                         [](const testing::TestParamInfo<FaultRow>& row) { return row.param.fault; });

}  // namespace
