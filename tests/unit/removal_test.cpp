// Removing a sandbox whatever the tool left in it, and removing the sandboxes
// of earlier runs that were killed: what goes, and what must stay.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cleanup/child_registry.hpp"
#include "cleanup/ending.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/remove_tree.hpp"
#include "platform/system.hpp"
#include "sandbox_names.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"
#include "text_checks.hpp"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const bool kWindows = platform::kIsWindows;
const cleanup::LeftoverNames& kNames = handoff_integration::kLeftoverNames;

// The test program makes sandboxes itself (the fixture tests): it ends as a
// run ends, so that the lock file naming them does not stay behind.
class EndLikeARun : public ::testing::Environment {
 public:
  void TearDown() override { (void)cleanup::end_everything(0ms); }
};
[[maybe_unused]] const auto* const kEndLikeARun = ::testing::AddGlobalTestEnvironment(new EndLikeARun);

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A path that Windows takes beyond MAX_PATH; the same path elsewhere.
fs::path long_form(const fs::path& path) {
  if (!kWindows) return path;
  return fs::path(L"\\\\?\\" + fs::absolute(path).wstring());
}

// Makes a link at `link` to `target`; false where the platform or its
// emulation cannot (Windows without the right to make links).
bool make_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  if (fs::is_directory(target)) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec && fs::is_symlink(fs::symlink_status(link, ec));
}

std::string describe(const std::vector<platform::LeftBehind>& left) {
  std::string text;
  for (const auto& item : left) {
    text +=
        platform::path_to_utf8(item.path) + (item.mount_point ? " (mount point)" : ": " + item.error.describe()) + "\n";
  }
  return text;
}

TEST(RemoveTree, RemovesEverythingAndFollowsNoLink) {
  const TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "inner");
  write(outside / "sentinel", "keep");
  write(outside / "inner" / "sentinel", "keep");
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "a" / "b" / "c");
  fs::create_directories(root / "empty");
  write(root / "file", "x");
  write(root / "a" / "b" / "c" / "file", "x");
  struct Row {
    const char* what;
    fs::path target;
    fs::path link;
  };
  const std::vector<Row> rows = {
      {"a link to a directory outside", outside, root / "to-dir"},
      {"a link to a file outside", outside / "sentinel", root / "a" / "to-file"},
      {"a link to a directory outside, deep down", outside / "inner", root / "a" / "b" / "to-inner"},
      {"a link to nothing", dir.path() / "missing", root / "dangling"},
  };
  int links = 0;
  for (const Row& row : rows) links += make_link(row.target, row.link) ? 1 : 0;
  if (!kWindows) {
    EXPECT_EQ(links, static_cast<int>(rows.size()));
  }

  const auto left = platform::remove_tree(root);
  EXPECT_TRUE(left.empty()) << describe(left);
  EXPECT_FALSE(present(root));
  EXPECT_EQ(file_text(outside / "sentinel"), "keep");
  EXPECT_EQ(file_text(outside / "inner" / "sentinel"), "keep");
  // Gone already: nothing is left, nothing is said.
  EXPECT_TRUE(platform::remove_tree(root).empty());
  if (links == 0) GTEST_SKIP() << "links cannot be made here; only the plain tree was removed";
}

TEST(RemoveTree, ALinkAsTheRootIsRemovedAsALink) {
  const TempDir dir;
  const fs::path target = dir.path() / "target";
  fs::create_directories(target);
  write(target / "sentinel", "keep");
  const fs::path link = dir.path() / "link";
  // A trailing separator would have the link followed by most calls.
  for (const fs::path& root : {link, link / ""}) {
    if (!make_link(target, link)) GTEST_SKIP() << "links cannot be made here";
    EXPECT_TRUE(platform::remove_tree(root).empty()) << root;
    EXPECT_FALSE(present(link)) << root;
    EXPECT_EQ(file_text(target / "sentinel"), "keep") << root;
  }
}

TEST(RemoveTree, ReadOnlyFilesAndDirectoriesGo) {
  // On Windows the read-only attribute keeps a file and a directory from
  // being deleted; elsewhere the modes below do not stop the owner.
  const TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "locked" / "deeper");
  write(root / "locked" / "deeper" / "file", "x");
  write(root / "read-only", "x");
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec;
  fs::permissions(root / "read-only", fs::perms::owner_read);
  fs::permissions(root / "locked" / "deeper" / "file", fs::perms::owner_read);
  fs::permissions(root / "locked" / "deeper", read_only);
  fs::permissions(root / "locked", read_only);
  const auto left = platform::remove_tree(root);
  EXPECT_TRUE(left.empty()) << describe(left);
  EXPECT_FALSE(present(root));
}

TEST(RemoveTree, PathsLongerThanTheOldWindowsLimit) {
  // 150 levels: about 1,400 characters, beyond MAX_PATH (260) and within
  // what Wine's own file-name conversion takes.
  const TempDir dir;
  const fs::path root = dir.path() / "deep";
  fs::path at = long_form(root);
  fs::create_directory(at);
  for (int level = 0; level < 150; ++level) {
    at /= "level-" + std::to_string(level % 10);
    fs::create_directory(at);
  }
  write(at / "file", "x");
  const auto left = platform::remove_tree(root);
  EXPECT_TRUE(left.empty()) << describe(left);
  EXPECT_FALSE(present(root));
}

// The names of the lock files of runs in `dir`.
std::vector<std::string> lock_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = platform::path_to_utf8(entry.path().filename());
    if (name.starts_with(".handoff_integration-run-")) names.push_back(name);
  }
  return names;
}

class LeftoversOfEndedRuns : public ::testing::Test {
 protected:
  // The temporary directory of the runs below is this test's own.
  const TempDir temp_;
  const ScopedEnv tmpdir_{"TMPDIR", platform::path_to_utf8(temp_.path())};
  const ScopedEnv tmp_{"TMP", platform::path_to_utf8(temp_.path())};
  const ScopedEnv temp_variable_{"TEMP", platform::path_to_utf8(temp_.path())};
  const TempDir elsewhere_;

  fs::path sandbox(const std::string& name) {
    const fs::path path = temp_.path() / name;
    fs::create_directories(path / "sub" / "deeper");
    write(path / "sub" / "deeper" / "file", "x");
    return path;
  }
};

TEST(SandboxNames, OnlyTheSuitesForm) {
  for (const char* name : {".tmpAbc123", ".tmpZZZZZZ", ".tmp000000"})
    EXPECT_TRUE(handoff_integration::is_sandbox_name(name));
  for (const char* name : {".tmpAbc12", ".tmpAbc1234", "tmpAbc123", ".TMPAbc123", ".tmpAb/123", ".tmpAb.123",
                           ".tmpAb-123", "..", "", ".tmp\xc3\xa9\x31\x32\x33"}) {
    EXPECT_FALSE(handoff_integration::is_sandbox_name(name)) << name;
  }
}

TEST_F(LeftoversOfEndedRuns, RemovesWhatADeadRunNamedAndNothingElse) {
  // The lock file of a run that was killed: nothing holds it.
  const fs::path dead_lock = temp_.path() / ".handoff_integration-run-1-00000000000000aa.lock";
  write(dead_lock,
        "+.tmpDead01\n+.tmpDead02\n"
        "+.tmpGone03\n-.tmpGone03\n"  // removed by its run: a name now free for anyone
        "+.tmpLink04\n+notasandbox\n+.tmpFile05\n+.tmpNever6\n+../escape\n"
        "+.tmpCut007");  // cut short as the run was killed: never made
  sandbox(".tmpDead01");
  sandbox(".tmpDead02");
  sandbox(".tmpGone03");
  sandbox("notasandbox");
  sandbox(".tmpCut007");
  sandbox(".tmpNoLock");
  fs::create_directories(elsewhere_.path() / "escape");
  write(temp_.path() / ".tmpFile05", "a file, not a sandbox");
  fs::create_directories(elsewhere_.path() / "target");
  write(elsewhere_.path() / "target" / "sentinel", "keep");
  const bool linked = make_link(elsewhere_.path() / "target", temp_.path() / ".tmpLink04");

  EXPECT_EQ(cleanup::remove_leftovers_of_ended_runs(kNames), 2U);
  EXPECT_FALSE(present(temp_.path() / ".tmpDead01"));
  EXPECT_FALSE(present(temp_.path() / ".tmpDead02"));
  for (const char* kept : {".tmpGone03", "notasandbox", ".tmpCut007", ".tmpNoLock", ".tmpFile05"}) {
    EXPECT_TRUE(present(temp_.path() / kept)) << kept;
  }
  EXPECT_TRUE(present(elsewhere_.path() / "escape"));
  if (linked) {
    EXPECT_TRUE(present(temp_.path() / ".tmpLink04"));
    EXPECT_EQ(file_text(elsewhere_.path() / "target" / "sentinel"), "keep");
  }
  // Nothing it named is left: the lock file went too, and a second look finds nothing.
  EXPECT_FALSE(present(dead_lock));
  EXPECT_EQ(cleanup::remove_leftovers_of_ended_runs(kNames), 0U);
}

TEST_F(LeftoversOfEndedRuns, ALinkNamedLikeALockFileIsNotFollowed) {
  const fs::path foreign = elsewhere_.path() / "ledger";
  write(foreign, "+.tmpViaLnk\n");
  sandbox(".tmpViaLnk");
  if (!make_link(foreign, temp_.path() / ".handoff_integration-run-2-00000000000000bb.lock")) {
    GTEST_SKIP() << "links cannot be made here";
  }
  EXPECT_EQ(cleanup::remove_leftovers_of_ended_runs(kNames), 0U);
  EXPECT_TRUE(present(temp_.path() / ".tmpViaLnk"));
  EXPECT_TRUE(present(foreign));
}

TEST_F(LeftoversOfEndedRuns, ALiveRunKeepsItsSandboxesUntilItEnds) {
  // Another process makes a sandbox as a run does and holds it until told.
  const fs::path held = temp_.path() / ".tmpHeld01";
  const fs::path release = elsewhere_.path() / "release";
  platform::Command hold;
  hold.program = platform::path_from_utf8(test_paths::probe);
  hold.args = {"hold-sandbox", platform::path_to_utf8(held), platform::path_to_utf8(release)};
  hold.time_limit = 60s;
  platform::Result<platform::Completed> done = platform::Error{};
  std::thread holder([&] { done = cleanup::run_captured_process(hold); });
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!present(held / "inside") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(present(held / "inside")) << "the holder never made its sandbox";
  // A dead run beside it.
  write(temp_.path() / ".handoff_integration-run-3-00000000000000cc.lock", "+.tmpDead01\n");
  sandbox(".tmpDead01");

  EXPECT_EQ(lock_files(temp_.path()).size(), 2U);
  EXPECT_EQ(cleanup::remove_leftovers_of_ended_runs(kNames), 1U);
  EXPECT_TRUE(present(held / "inside"));
  EXPECT_FALSE(present(temp_.path() / ".tmpDead01"));
  EXPECT_EQ(lock_files(temp_.path()).size(), 1U);

  write(release, "");
  holder.join();
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_EQ(done->exit_code, 0) << done->out << done->err;
  // The run ended as runs end: its sandbox and its lock file are gone.
  EXPECT_FALSE(present(held));
  EXPECT_EQ(lock_files(temp_.path()), std::vector<std::string>{});
}

TEST_F(LeftoversOfEndedRuns, AnUnreadableTemporaryDirectoryIsNoError) {
  const ScopedEnv missing(kWindows ? "TMP" : "TMPDIR", platform::path_to_utf8(temp_.path() / "missing"));
  EXPECT_EQ(cleanup::remove_leftovers_of_ended_runs(kNames), 0U);
}

TEST(LiveDirectoriesDeathTest, ARunNotesItsSandboxesInALockFileItDeletesAtItsEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir base;
  EXPECT_EXIT(
      {
        const fs::path kept = base.path() / ".tmpKept01";
        const fs::path removed = base.path() / ".tmpGone01";
        bool ok = cleanup::create_live_directory(kept, &kNames).value() &&
                  cleanup::create_live_directory(removed, &kNames).value();
        cleanup::remove_live_directory(removed);
        const auto locks = lock_files(base.path());
        ok = ok && locks.size() == 1;
        // Written through at once, readable by a later run (POSIX lets a
        // reader in; Windows keeps the file to its run).
        if (ok && !kWindows) ok = file_text(base.path() / locks.front()) == "+.tmpKept01\n+.tmpGone01\n-.tmpGone01\n";
        ok = ok && cleanup::end_everything(0ms).empty() && !present(kept) && lock_files(base.path()).empty();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
