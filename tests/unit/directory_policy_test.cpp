// The clean-up library's directory policy over fake steps: what a run notes
// in its lock file and when, when it keeps a lock file, how long its end waits
// for the owners of live directories, and what of an ended run's lock file is
// taken for a leftover. No directory is made; the real steps are tried in
// removal_test.cpp and files_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cleanup/directory_policy.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

bool short_sandbox(std::string_view name) { return name.size() == 4 && name.starts_with("sb"); }

const cleanup::LeftoverNames kNames{".suite-run-", short_sandbox};

// A file system of names: directories that exist, trees that refuse removal,
// lock files with their content and whether their run still lives.
class FakeSteps final : public cleanup::DirectorySteps {
 public:
  struct LockState {
    std::string content;
    bool held_by_live_run = false;
    bool removed = false;
  };

  std::set<fs::path> directories;
  std::set<fs::path> not_own;  // directories of another user, or links
  std::set<fs::path> stuck;    // trees whose removal leaves something
  std::map<fs::path, LockState> locks;
  std::vector<std::string> log;  // every step taken, in order
  int lock_failures = 0;         // lock creations that fail before one succeeds
  std::uint64_t next_random = 0xa0;
  std::optional<fs::path> temp = fs::path("/t");

  platform::Result<bool> create_directory(const fs::path& path) override {
    log.push_back("mkdir " + path.generic_string());
    return directories.insert(path).second;
  }
  std::vector<platform::LeftBehind> remove_tree(const fs::path& path) override {
    log.push_back("remove " + path.generic_string());
    if (stuck.contains(path))
      return {platform::LeftBehind{path / "held", false, platform::Error{"unlink", EBUSY, "busy"}}};
    directories.erase(path);
    return {};
  }
  platform::Result<std::unique_ptr<cleanup::RunLock>> create_lock(const fs::path& file) override {
    log.push_back("lock " + file.filename().generic_string());
    if (lock_failures > 0 || locks.contains(file)) {
      --lock_failures;
      return platform::Error{"open", EEXIST, "exists"};
    }
    locks[file].held_by_live_run = true;
    return std::unique_ptr<cleanup::RunLock>(std::make_unique<Lock>(*this, file));
  }
  std::unique_ptr<cleanup::RunLock> take_abandoned_lock(const fs::path& file) override {
    const auto at = locks.find(file);
    if (at == locks.end() || at->second.held_by_live_run) return nullptr;
    return std::make_unique<Lock>(*this, file);
  }
  std::optional<fs::path> temp_directory() override { return temp; }
  std::vector<std::string> names_in(const fs::path& directory) override {
    std::vector<std::string> names;
    for (const auto& [file, state] : locks) {
      if (file.parent_path() == directory && !state.removed) names.push_back(file.filename().string());
    }
    for (const fs::path& dir : directories) {
      if (dir.parent_path() == directory) names.push_back(dir.filename().string());
    }
    return names;
  }
  bool exists(const fs::path& path) override { return directories.contains(path) || not_own.contains(path); }
  bool is_own_directory(const fs::path& path) override { return directories.contains(path) && !not_own.contains(path); }
  std::uint64_t random() override { return next_random++; }
  std::uint32_t process_id() override { return 7; }

  const LockState& only_lock() const {
    EXPECT_EQ(locks.size(), 1U);
    return locks.begin()->second;
  }

 private:
  class Lock final : public cleanup::RunLock {
   public:
    Lock(FakeSteps& steps, fs::path file) : steps_(steps), file_(std::move(file)) {}
    platform::Result<std::string> read_all() override { return steps_.locks.at(file_).content; }
    platform::Status append(std::string_view line) override {
      steps_.locks.at(file_).content += line;
      return platform::ok_status();
    }
    void remove() noexcept override {
      steps_.log.push_back("delete " + file_.filename().generic_string());
      steps_.locks.at(file_).removed = true;
    }

   private:
    FakeSteps& steps_;
    fs::path file_;
  };
};

TEST(NotedNames, WhatIsMadeAndNotGoneInTheOrderFirstNoted) {
  EXPECT_EQ(cleanup::noted_names("+b\n+a\n-b\n+c\n+b\n-c\n"), (std::vector<std::string>{"b", "a"}));
  // A line cut short by the end of its run, an empty name and other lines are not taken.
  EXPECT_EQ(cleanup::noted_names("+a\n+\nxb\n\n+cut"), std::vector<std::string>{"a"});
  EXPECT_EQ(cleanup::noted_names(""), std::vector<std::string>{});
}

TEST(LockNames, OnlyTheSuitesPrefixAndTheSuffix) {
  EXPECT_TRUE(cleanup::is_lock_name(".suite-run-1-00000000000000aa.lock", kNames));
  for (const char* name : {".suite-run-.lock", ".suite-run-1.lok", ".other-run-1.lock", "x.suite-run-1.lock"}) {
    EXPECT_FALSE(cleanup::is_lock_name(name, kNames)) << name;
  }
  EXPECT_FALSE(cleanup::is_lock_name(".lock.lock", cleanup::LeftoverNames{}));
}

TEST(LiveDirectoriesPolicy, ASandboxIsNotedBeforeItIsMadeAndAsGoneOnceRemoved) {
  FakeSteps steps;
  cleanup::LiveDirectories live(steps);
  ASSERT_TRUE(live.create("/t/sb01", &kNames).value());
  ASSERT_TRUE(live.create("/t/sb02", &kNames).value());
  live.remove("/t/sb01");
  const std::vector<std::string> expected_log{"lock .suite-run-7-00000000000000a0.lock", "mkdir /t/sb01",
                                              "mkdir /t/sb02", "remove /t/sb01"};
  EXPECT_EQ(steps.log, expected_log);
  EXPECT_EQ(steps.only_lock().content, "+sb01\n+sb02\n-sb01\n");
  EXPECT_TRUE(live.end(0ms).empty());
  EXPECT_FALSE(steps.directories.contains("/t/sb02"));
  EXPECT_TRUE(steps.only_lock().removed);
}

TEST(LiveDirectoriesPolicy, ANameThatExistsIsNotedAsNeverMade) {
  FakeSteps steps;
  steps.directories.insert("/t/sb01");
  cleanup::LiveDirectories live(steps);
  EXPECT_FALSE(live.create("/t/sb01", &kNames).value());
  EXPECT_EQ(steps.only_lock().content, "+sb01\n-sb01\n");
  EXPECT_TRUE(live.end(0ms).empty());
  // Not this run's: its end leaves it.
  EXPECT_TRUE(steps.directories.contains("/t/sb01"));
}

TEST(LiveDirectoriesPolicy, OnlySandboxNamesOfANamedSuiteAreNoted) {
  FakeSteps steps;
  cleanup::LiveDirectories live(steps);
  ASSERT_TRUE(live.create("/t/plain", &kNames).value());  // not of the sandbox form
  ASSERT_TRUE(live.create("/t/sb01", nullptr).value());   // no names given
  EXPECT_TRUE(steps.locks.empty());
  // Live all the same: the end removes them.
  EXPECT_TRUE(live.end(0ms).empty());
  EXPECT_TRUE(steps.directories.empty());
}

TEST(LiveDirectoriesPolicy, ALockFileNameInUseIsTriedAgainAFewTimes) {
  FakeSteps steps;
  steps.lock_failures = 3;
  cleanup::LiveDirectories live(steps);
  ASSERT_TRUE(live.create("/t/sb01", &kNames).value());
  EXPECT_EQ(
      std::count_if(steps.log.begin(), steps.log.end(), [](const std::string& s) { return s.starts_with("lock "); }),
      4);
  EXPECT_EQ(steps.only_lock().content, "+sb01\n");
}

TEST(LiveDirectoriesPolicy, WithoutALockFileSandboxesAreMadeAllTheSame) {
  FakeSteps steps;
  steps.lock_failures = 100;
  cleanup::LiveDirectories live(steps);
  ASSERT_TRUE(live.create("/t/sb01", &kNames).value());
  EXPECT_TRUE(steps.locks.empty());
  EXPECT_TRUE(steps.directories.contains("/t/sb01"));
  live.remove("/t/sb01");
  EXPECT_FALSE(steps.directories.contains("/t/sb01"));
}

TEST(LiveDirectoriesPolicy, AKeptDirectoryIsNotedAsGoneAndOutlivesTheEnd) {
  FakeSteps steps;
  cleanup::LiveDirectories live(steps);
  ASSERT_TRUE(live.create("/t/sb01", &kNames).value());
  live.keep("/t/sb01");
  EXPECT_EQ(steps.only_lock().content, "+sb01\n-sb01\n");
  EXPECT_TRUE(live.end(0ms).empty());
  EXPECT_TRUE(steps.directories.contains("/t/sb01"));
  EXPECT_TRUE(steps.only_lock().removed);
}

TEST(LiveDirectoriesPolicy, EmptyingRemovesWhatIsInALiveDirectoryAndKeepsItLive) {
  FakeSteps steps;
  cleanup::LiveDirectories live(steps);
  ASSERT_TRUE(live.create("/t/sb01", &kNames).value());
  steps.directories.insert({"/t/sb01/a", "/t/sb01/b"});
  EXPECT_TRUE(live.empty("/t/sb01"));
  EXPECT_EQ(steps.directories, std::set<fs::path>{"/t/sb01"});
  EXPECT_EQ(steps.only_lock().content, "+sb01\n") << "still live, not noted as gone";
  // What cannot go makes it no empty directory: its owner removes it.
  steps.directories.insert("/t/sb01/held");
  steps.stuck.insert("/t/sb01/held");
  EXPECT_FALSE(live.empty("/t/sb01"));
  // The end still removes it, as every live directory.
  steps.stuck.clear();
  EXPECT_TRUE(live.end(0ms).empty());
  EXPECT_FALSE(steps.directories.contains("/t/sb01"));
}

TEST(LiveDirectoriesPolicy, OnlyALiveOwnDirectoryOfARunNotEndingIsEmptied) {
  FakeSteps steps;
  cleanup::LiveDirectories live(steps);
  steps.directories.insert({"/t/other", "/t/other/a"});
  EXPECT_FALSE(live.empty("/t/other")) << "not live";
  ASSERT_TRUE(live.create("/t/sb01", &kNames).value());
  steps.not_own.insert("/t/sb01");
  EXPECT_FALSE(live.empty("/t/sb01")) << "a link in its place";
  steps.not_own.clear();
  ASSERT_TRUE(live.create("/t/sb02", &kNames).value());
  steps.directories.insert("/t/sb02/a");
  std::thread ending([&] { (void)live.end(200ms); });
  while (live.create("/t/sb03", &kNames).ok()) std::this_thread::yield();  // until the end has begun
  EXPECT_FALSE(live.empty("/t/sb02")) << "the run is ending";
  ending.join();
  EXPECT_TRUE(steps.directories.contains("/t/other/a"));
}

TEST(LiveDirectoriesPolicy, AFailedRemovalIsTriedAgainAtTheEndAndKeepsItsLockFile) {
  FakeSteps steps;
  steps.stuck.insert("/t/sb01");
  cleanup::LiveDirectories live(steps);
  ASSERT_TRUE(live.create("/t/sb01", &kNames).value());
  ASSERT_TRUE(live.create("/u/sb02", &kNames).value());
  live.remove("/t/sb01");
  // Not noted as gone: it is not.
  EXPECT_EQ(steps.locks.at("/t/.suite-run-7-00000000000000a0.lock").content, "+sb01\n");
  const auto left = live.end(0ms);
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].path, fs::path("/t/sb01"));
  ASSERT_EQ(left[0].left.size(), 1U);
  EXPECT_EQ(left[0].left[0].path, fs::path("/t/sb01/held"));
  EXPECT_EQ(std::count(steps.log.begin(), steps.log.end(), "remove /t/sb01"), 2);
  // A later run removes it from what the lock file of /t names; /u's went.
  EXPECT_FALSE(steps.locks.at("/t/.suite-run-7-00000000000000a0.lock").removed);
  EXPECT_TRUE(steps.locks.at("/u/.suite-run-7-00000000000000a1.lock").removed);
}

TEST(LiveDirectoriesPolicy, TheEndRefusesNewDirectories) {
  FakeSteps steps;
  cleanup::LiveDirectories live(steps);
  EXPECT_TRUE(live.end(0ms).empty());
  const auto late = live.create("/t/sb01", &kNames);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, platform::ErrorKind::run_ending);
  EXPECT_TRUE(steps.directories.empty());
  EXPECT_TRUE(steps.locks.empty());
}

TEST(LiveDirectoriesPolicy, TheEndWaitsForOwnersUntilNoneIsLeft) {
  FakeSteps steps;
  cleanup::LiveDirectories live(steps);
  ASSERT_TRUE(live.create("/t/sb01", &kNames).value());
  // Its owner removes it a moment after the end began.
  std::thread owner([&] {
    std::this_thread::sleep_for(50ms);
    live.remove("/t/sb01");
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(live.end(60s).empty());
  const auto waited = std::chrono::steady_clock::now() - started;
  owner.join();
  // The end went on as soon as the owner was done, and removed nothing twice.
  EXPECT_LT(waited, 30s);
  EXPECT_EQ(std::count(steps.log.begin(), steps.log.end(), "remove /t/sb01"), 1);
  EXPECT_TRUE(steps.only_lock().removed);
}

TEST(LiveDirectoriesPolicy, TheEndRemovesWhatNoOwnerRemovedWithinTheGrace) {
  FakeSteps steps;
  cleanup::LiveDirectories live(steps);
  ASSERT_TRUE(live.create("/t/sb01", &kNames).value());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(live.end(200ms).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_EQ(steps.log.back(), "delete .suite-run-7-00000000000000a0.lock");
  EXPECT_FALSE(steps.directories.contains("/t/sb01"));
  // Its owner comes too late: its removal finds nothing there, and the lock
  // file, deleted, is noted in no more.
  live.remove("/t/sb01");
  EXPECT_EQ(steps.only_lock().content, "+sb01\n");
}

TEST(LeftoversPolicy, WhatAnEndedRunNamedGoesAndNothingElse) {
  FakeSteps steps;
  steps.locks["/t/.suite-run-1-00000000000000aa.lock"].content =
      "+sb01\n+sb02\n+sb03\n-sb03\n+sb04\n+plain\n+sb05\n+sb06";
  for (const char* dir : {"/t/sb01", "/t/sb02", "/t/sb03", "/t/sb04", "/t/plain", "/t/sb06", "/t/sb07"}) {
    steps.directories.insert(dir);
  }
  steps.not_own.insert("/t/sb04");  // a link or another user's: never removed
  EXPECT_EQ(cleanup::remove_leftovers(steps, kNames), 2U);
  for (const char* kept : {"/t/sb03", "/t/sb04", "/t/plain", "/t/sb06", "/t/sb07"}) {
    EXPECT_TRUE(steps.directories.contains(kept)) << kept;
  }
  EXPECT_FALSE(steps.directories.contains("/t/sb01"));
  EXPECT_FALSE(steps.directories.contains("/t/sb02"));
  EXPECT_TRUE(steps.only_lock().removed);
  EXPECT_EQ(cleanup::remove_leftovers(steps, kNames), 0U);
}

TEST(LeftoversPolicy, ALockFileIsKeptWhileWhatItNamesStays) {
  FakeSteps steps;
  steps.locks["/t/.suite-run-1-00000000000000aa.lock"].content = "+sb01\n+sb02\n";
  steps.directories = {"/t/sb01", "/t/sb02"};
  steps.stuck.insert("/t/sb01");
  EXPECT_EQ(cleanup::remove_leftovers(steps, kNames), 1U);
  EXPECT_FALSE(steps.only_lock().removed);
  // The one removed is noted as gone, so a later look tries only what stays.
  EXPECT_EQ(steps.only_lock().content, "+sb01\n+sb02\n-sb02\n");
}

TEST(LeftoversPolicy, ALiveRunsLockFileAndOtherSuitesFilesAreNotTouched) {
  FakeSteps steps;
  steps.locks["/t/.suite-run-1-00000000000000aa.lock"] = {"+sb01\n", true, false};
  steps.locks["/t/.other-run-1-00000000000000bb.lock"] = {"+sb02\n", false, false};
  steps.directories = {"/t/sb01", "/t/sb02"};
  EXPECT_EQ(cleanup::remove_leftovers(steps, kNames), 0U);
  EXPECT_EQ(steps.directories.size(), 2U);
  EXPECT_TRUE(
      std::none_of(steps.locks.begin(), steps.locks.end(), [](const auto& lock) { return lock.second.removed; }));
}

TEST(LeftoversPolicy, NoTemporaryDirectoryIsNoError) {
  FakeSteps steps;
  steps.temp.reset();
  steps.locks["/t/.suite-run-1-00000000000000aa.lock"].content = "+sb01\n";
  steps.directories = {"/t/sb01"};
  EXPECT_EQ(cleanup::remove_leftovers(steps, kNames), 0U);
  EXPECT_TRUE(steps.directories.contains("/t/sb01"));
}

}  // namespace
