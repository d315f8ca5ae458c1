// One test per row of faults.tsv: the suite, judging the stand-in with that
// fault, must fail the named case with the expected message.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fault_paths.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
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
  std::ifstream in(platform::path_from_utf8(QUIB_FAULTS_TABLE));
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
      {.program = QUIB_FAULT_SUITE,
       .args = {"-Zunstable-options", "--format", "json", "--include-ignored", "--exact", row.case_name},
       .settings = {{"TEST_ALLOW_UNSTABLE", "1"},
                    {"TEST_NOCAPTURE", "0"},
                    {"TOOL_EXE_PATH", QUIB_FAULTY_TOOL},
                    {"QUIB_STAND_IN_FAULT", row.fault}}});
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
  auto done = program_run::run({.program = QUIB_FAULT_SUITE,
                                .args = {"-q"},
                                .settings = {{"TOOL_EXE_PATH", QUIB_FAULTY_TOOL}, {"QUIB_STAND_IN_FAULT", ""}}});
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_EQ(done->exit_code, 0) << done->out << done->err;
}

INSTANTIATE_TEST_SUITE_P(Matrix, Faults, testing::ValuesIn(read_table()),
                         [](const testing::TestParamInfo<FaultRow>& row) { return row.param.fault; });

}  // namespace
