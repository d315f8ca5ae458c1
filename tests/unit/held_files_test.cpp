// Files that another program holds open for a moment, as an antivirus
// scanner or an indexer does on Windows with fresh executables: removing,
// replacing and starting them waits that out for about two seconds, and past
// that the error names the file. A holder of ours (`probe hold`, `probe
// scan`) holds files the way such a scanner does. POSIX has no share modes:
// nothing to test there.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cleanup/child_registry.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "platform/system.hpp"
#include "program_run.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"
#include "text_checks.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Longer than every retry of one removal together.
constexpr auto kPastTheBound = 4000ms;
// Longer than the retries of a case's removal and of the run's last removal.
constexpr auto kPastTheRun = 8000ms;

std::string utf8(const fs::path& path) { return platform::path_to_utf8(path); }

bool is_there(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

class HeldFiles : public testing::Test {
 protected:
  void SetUp() override {
    if (!platform::kIsWindows) GTEST_SKIP() << "no share modes on POSIX: an open file never blocks another program";
  }
};

// Holds `file` from construction on, for `time`, on a thread of its own.
class Hold {
 public:
  Hold(const fs::path& file, std::string mode, std::chrono::milliseconds time, const fs::path& scratch)
      : ready_(scratch / "hold.ready") {
    thread_ = std::thread([this, file, mode, time] {
      done_ =
          program_run::run_or_empty({.program = test_paths::probe,
                                     .args = {"hold", utf8(file), std::to_string(time.count()), mode, utf8(ready_)}});
    });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!is_there(ready_) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    held_ = is_there(ready_);
  }
  ~Hold() { thread_.join(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  fs::path ready_;
  std::thread thread_;
  platform::Completed done_;
  bool held_ = false;
};

// A directory with one file in it, to hold and remove.
fs::path tree_with_file(const fs::path& base) {
  fs::create_directories(base / "tree");
  EXPECT_TRUE(platform::write_file(base / "tree" / "quib.exe", "MZ").ok());
  return base / "tree";
}

TEST_F(HeldFiles, RemovalWaitsOutAShortHold) {
  for (const std::string mode : {"no-delete", "no-read"}) {
    const TempDir temp;
    const fs::path tree = tree_with_file(temp.path());
    const Hold hold(tree / "quib.exe", mode, 300ms, temp.path());
    ASSERT_TRUE(hold.held()) << mode;
    const auto left = platform::remove_tree(tree);
    EXPECT_TRUE(left.empty()) << mode << ": " << (left.empty() ? "" : left.front().error.describe());
    EXPECT_FALSE(is_there(tree)) << mode;
  }
}

TEST_F(HeldFiles, RemovalPastTheBoundNamesTheFileAndTheError) {
  const TempDir temp;
  const fs::path tree = tree_with_file(temp.path());
  {
    const Hold hold(tree / "quib.exe", "no-delete", kPastTheBound, temp.path());
    ASSERT_TRUE(hold.held());
    const auto left = platform::remove_tree(tree);
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left.front().path, tree / "quib.exe");
    EXPECT_EQ(left.front().error.code, 32) << left.front().error.describe();  // ERROR_SHARING_VIOLATION
    EXPECT_CONTAINS(left.front().error.describe(), "quib.exe");
  }
  EXPECT_TRUE(platform::remove_tree(tree).empty()) << "the next removal after the hold";
}

TEST_F(HeldFiles, ReplacingAHeldExecutableWaits) {
  for (const std::string mode : {"no-delete", "no-read"}) {
    const TempDir temp;
    const fs::path target = tree_with_file(temp.path()) / "quib.exe";
    const Hold hold(target, mode, 300ms, temp.path());
    ASSERT_TRUE(hold.held()) << mode;
    const auto copied = platform::copy_executable(platform::path_from_utf8(test_paths::probe), target);
    EXPECT_TRUE(copied.ok()) << mode << ": " << (copied.ok() ? "" : copied.error().describe());
    EXPECT_NE(file_text(target), "MZ") << mode;
  }
}

// An executable held without sharing reading cannot be started for that
// moment; the start waits it out. (Wine refuses such a start of a fresh copy
// at times only, so the bound is not shown here: the scanner below shows a
// refused start of the tool's installed copy.)
TEST_F(HeldFiles, StartingAHeldExecutableWaits) {
  const TempDir temp;
  const fs::path copy = temp.path() / "held_probe.exe";
  ASSERT_TRUE(platform::copy_executable(platform::path_from_utf8(test_paths::probe), copy).ok());
  const Hold hold(copy, "no-read", 300ms, temp.path());
  ASSERT_TRUE(hold.held());
  const auto done = cleanup::run_captured_process({.program = copy, .args = {"exit", "7"}});
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_EQ(done->exit_code, 7);
}

// The suite while a scanner holds every fresh copy of the tool that a case
// installs in its sandbox, from the moment the scanner finds it.
class Scanner {
 public:
  Scanner(const fs::path& dir, std::string mode, std::chrono::milliseconds time, const fs::path& scratch)
      : stop_(scratch / "scan.stop") {
    thread_ = std::thread([this, dir, mode, time] {
      done_ = program_run::run_or_empty(
          {.program = test_paths::probe,
           .args = {"scan", utf8(dir), "quib.exe", std::to_string(time.count()), mode, utf8(stop_)}});
    });
  }
  // Stops the scanner, which lets go of what it holds; what it printed.
  std::string stop() {
    EXPECT_TRUE(platform::write_file(stop_, "").ok());
    thread_.join();
    return done_.out;
  }
  ~Scanner() {
    if (thread_.joinable()) stop();
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

 private:
  fs::path stop_;
  std::thread thread_;
  platform::Completed done_;
};

platform::Completed trampoline_case(const fs::path& temp) {
  const std::string dir = utf8(temp);
  return program_run::run_or_empty(
      {.program = test_paths::suite,
       .args = {"--exact", "trampoline_forwards_to_new_binary"},
       .settings = program_run::with(program_run::plain_reports(), {{"TMP", dir}, {"TEMP", dir}})});
}

// The installed copy held from its copying for longer than its case lasts,
// but less than the retries wait: without sharing deletion (the sandbox's
// removal as the case ends waits), or without sharing reading (the tool's
// start of the copy waits too). The case passes, and nothing stays.
TEST_F(HeldFiles, SuitePassesWhileAScannerHoldsTheInstalledCopy) {
  for (const std::string mode : {"no-delete", "no-read"}) {
    const TempDir scratch;
    const fs::path temp = scratch.path() / "temp";
    fs::create_directories(temp);
    Scanner scanner(temp, mode, 1500ms, scratch.path());
    const auto done = trampoline_case(temp);
    EXPECT_EQ(scanner.stop(), "held 1\n") << mode;
    EXPECT_EQ(done.exit_code, 0) << mode << "\n" << done.out << done.err;
    EXPECT_EQ(done.err, "") << mode;
    EXPECT_TRUE(fs::is_empty(temp)) << mode << ": left in the temporary directory";
  }
}

TEST_F(HeldFiles, ASandboxHeldPastTheBoundIsNamedThenRemovedByTheNextRun) {
  const TempDir scratch;
  const fs::path temp = scratch.path() / "temp";
  fs::create_directories(temp);
  Scanner scanner(temp, "no-delete", kPastTheRun, scratch.path());
  const auto held = trampoline_case(temp);
  EXPECT_EQ(scanner.stop(), "held 1\n");
  EXPECT_EQ(held.exit_code, 0) << held.out << held.err;
  EXPECT_CONTAINS(held.err, "warning: failed to remove temporary directory " + utf8(temp));
  EXPECT_CONTAINS(held.err, "quib.exe: ");
  EXPECT_CONTAINS(held.err, "(os error 32)");
  EXPECT_FALSE(fs::is_empty(temp)) << "the held sandbox stays until the next run";

  const auto next = trampoline_case(temp);
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_TRUE(fs::is_empty(temp)) << "the next run removes what the held one left";
}

}  // namespace
