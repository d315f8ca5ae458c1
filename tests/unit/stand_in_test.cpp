// The stand-in tool at the edges of its contract, started from a shell in a
// working directory of the test's own, so that a write outside the home or a
// hand-over to a file there would show.
#include <gtest/gtest.h>

#include <fstream>

#include "cleanup/child_registry.hpp"
#include "fixtures.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"
#include "text_checks.hpp"
#include "tool_exe_path.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory with the working directory and the home side by side,
// so whatever the tool writes can be told apart by place. A test lays out an install and a
// manifest, runs the tool through a shell, then judges its exit code and error text.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::kIsWindows) GTEST_SKIP() << "driven through a POSIX shell";
    fs::create_directories(cwd());
    fs::create_directories(home() / ".claude" / "plugins");
  }
  [[nodiscard]] fs::path cwd() const { return temp_.path() / "cwd"; }
  // Worked out anew at each call, so a changed home_name_ moves the manifest, the tool's
  // environment and the checks together.
  [[nodiscard]] fs::path home() const { return temp_.path() / home_name_; }
  // The path goes into the JSON text unescaped, so it must hold no quote or backslash.
  void manifest(const std::string& install_path) const {
    ASSERT_TRUE(platform::write_file(home() / ".claude" / "plugins" / "installed_plugins.json",
                                     R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":")" + install_path +
                                         R"(","version":"test-bin-b","scope":"user"}]}})")
                    .ok());
  }
  // Runs the tool with `args` in cwd(), its home at home().
  platform::Completed tool(const std::string& args) {
    platform::Command c;
    c.program = "/bin/sh";
    // "sh" fills $0, which makes the directory $1 and the tool $2; both are quoted and survive
    // spaces. `args` becomes part of the script, so the shell splits it into words. After exec the
    // exit code is the tool's own.
    c.args = {"-c", "cd \"$1\" && exec \"$2\" " + args, "sh", platform::path_to_utf8(cwd()),
              handoff_integration::tool_exe_path()};
    c.env = {{"HOME", home().string()}, {"ZARN_HOME", (home() / ".zarn").string()}};
    c.env_remove = {"USERPROFILE"};
    c.time_limit = std::chrono::seconds(30);
    auto done = cleanup::run_captured_process(c);
    EXPECT_TRUE(done.ok());
    // A run that failed to complete has already failed the test above; the empty result only lets
    // the caller go on.
    return done.ok() ? std::move(*done) : platform::Completed{};
  }
  TempDir temp_;
  std::string home_name_ = "home";
};

TEST_F(StandIn, NoExecutableAtTheInstallPathIsNoHandOver) {
  const fs::path install = temp_.path() / "install";
  fs::create_directories(install);
  const fs::path tool_name = platform::path_from_utf8(handoff_integration::tool_exe_path()).filename();
  ASSERT_TRUE(platform::write_file(install / tool_name, "not a program").ok());
  // Replaces the whole mode, so no execute bit is left: the file exists under the right name but
  // cannot be run.
  fs::permissions(install / tool_name, fs::perms::owner_read | fs::perms::owner_write);
  manifest(install.string());
  const auto done = tool("list");
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_LACKS(done.err, "HANDOFF:") << done.err;
  EXPECT_LACKS(done.err, "trampoline") << done.err;
}

TEST_F(StandIn, AnEmptyInstallPathIsNoInstall) {
  // A copy of the tool in the working directory, where an empty path would lead.
  const fs::path tool_name = platform::path_from_utf8(handoff_integration::tool_exe_path()).filename();
  // An empty path joined with the tool's name is the bare name, which resolves to this copy.
  ASSERT_TRUE(
      platform::copy_executable(platform::path_from_utf8(handoff_integration::tool_exe_path()), cwd() / tool_name)
          .ok());
  manifest("");
  const auto done = tool("list");
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_LACKS(done.err, "HANDOFF:") << done.err;
}

TEST_F(StandIn, AManifestWithANulByteAfterItIsNoJsonDocument) {
  // A copy of the tool stands at the install path: only the NUL keeps it from a hand-over.
  const fs::path install = temp_.path() / "install";
  fs::create_directories(install);
  const fs::path tool_name = platform::path_from_utf8(handoff_integration::tool_exe_path()).filename();
  ASSERT_TRUE(
      platform::copy_executable(platform::path_from_utf8(handoff_integration::tool_exe_path()), install / tool_name)
          .ok());
  const std::string document = R"({"plugins":{"zarn@mokett":[{"installPath":")" + install.string() + R"("}]}})";
  // The lengths are given because a string built from the literal alone would end at the NUL and
  // add nothing.
  for (const std::string& after : {std::string("\0", 1), std::string("\0{}", 3)}) {
    ASSERT_TRUE(platform::write_file(home() / ".claude" / "plugins" / "installed_plugins.json", document + after).ok());
    const auto done = tool("list");
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_LACKS(done.err, "HANDOFF:") << done.err;
  }
  // The control run: it shows that the copy and the manifest do lead to a hand-over.
  ASSERT_TRUE(platform::write_file(home() / ".claude" / "plugins" / "installed_plugins.json", document).ok());
  EXPECT_CONTAINS(tool("list").err, "HANDOFF: trampoline ->") << "without the NUL the same text hands over";
}

TEST_F(StandIn, AHomeThatIsNotUtf8IsStillTheHome) {
  // Neither byte can occur in valid UTF-8.
  home_name_ = "home\xff\xfe";
  // The first SetUp made the directories under the old name; this call makes them under the new
  // one, and the existing cwd() is no error.
  SetUp();
  const auto done = tool("poll not-utf8-test listen --once --pulse-interval 1");
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_TRUE(fs::is_empty(cwd())) << "the tool wrote into its working directory";
  EXPECT_TRUE(fs::is_directory(home() / ".zarn" / "quibery" / "not-utf8-test" / "inbox"));
}

}  // namespace
