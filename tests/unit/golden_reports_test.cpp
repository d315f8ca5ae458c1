// The demo suite's reports in every format, byte for byte against golden
// files, with only what changes from run to run normalised: thread ids, times,
// and the line and column of a failed check. QUIB_UPDATE_GOLDEN=1 rewrites the
// files from the current output instead of comparing.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "program_run.hpp"
#include "test_paths.hpp"
#include "text_checks.hpp"

namespace {

struct GoldenRow {
  const char* file;
  std::vector<std::string> args;
};

// "panicked at {file}:{line}:{column}:" with the platform's separator as '/'
// and the position as L:C.
std::string normalised_places(const std::string& text) {
  static const std::regex place(R"(panicked at ([^\n]*?):\d+:\d+:)");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), place), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    // A Windows path: its separators, escaped in JSON text or not, as '/'.
    const std::string file = std::regex_replace((*it)[1].str(), std::regex(R"(\\\\?)"), "/");
    out += "panicked at " + file + ":L:C:";
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

std::string normalised(const std::string& text) {
  std::string out = normalised_places(text);
  out = std::regex_replace(out, std::regex(R"(thread '([^']*)' \(\d+\))"), "thread '$1' (ID)");
  out = std::regex_replace(out, std::regex(R"(finished in \d+\.\d\ds)"), "finished in Ts");
  out = std::regex_replace(out, std::regex(R"("exec_time": [0-9.e+-]+)"), R"("exec_time": T)");
  return std::regex_replace(out, std::regex(R"( time="[^"]*")"), R"( time="T")");
}

class GoldenReports : public testing::TestWithParam<GoldenRow> {};

TEST_P(GoldenReports, DemoSuiteReportIsUnchanged) {
  const auto done = program_run::run(
      {.program = test_paths::demo_suite,
       .args = GetParam().args,
       .settings = program_run::with(program_run::plain_reports(),
                                     {{"TEST_ALLOW_UNSTABLE", "1"}, {"DEMO_SLOW_MS", "0"}, {"TEST_THREADS", "1"}}),
       .unset = {"TEST_SHUFFLE", "TEST_SHUFFLE_SEED"}});
  ASSERT_TRUE(done.ok()) << done.error().describe();
  const std::string report = "status " + std::to_string(done->exit_code) + "\n--- standard output ---\n" +
                             normalised(done->out) + "--- standard error ---\n" + normalised(done->err);

  const auto golden = platform::path_from_utf8(test_paths::source_dir) / "tests" / "unit" / "golden" / GetParam().file;
  if (platform::get_env("QUIB_UPDATE_GOLDEN").value_or("") == "1") {
    ASSERT_TRUE(platform::write_file(golden, report).ok());
    GTEST_SKIP() << "rewrote " << platform::path_to_utf8(golden);
  }
  EXPECT_EQ(report, file_text(golden)) << "golden file: " << platform::path_to_utf8(golden);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GoldenReports,
    testing::Values(GoldenRow{"demo.pretty.txt", {"--show-output"}}, GoldenRow{"demo.terse.txt", {"-q"}},
                    GoldenRow{"demo.json", {"-Zunstable-options", "--format", "json", "--show-output"}},
                    GoldenRow{"demo.junit.xml", {"-Zunstable-options", "--format", "junit"}},
                    GoldenRow{"demo.list.txt", {"--list", "--include-ignored"}},
                    GoldenRow{"demo.list.json", {"-Zunstable-options", "--format", "json", "--list"}},
                    GoldenRow{"demo.exact.terse.txt", {"-q", "--exact", "passes", "slow"}}),
    [](const testing::TestParamInfo<GoldenRow>& row) {
      std::string name = row.param.file;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
