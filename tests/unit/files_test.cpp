// The files the suite writes itself, the temporary directory, the registry of
// live directories, and copying an executable while others are started.
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "cleanup/child_registry.hpp"
#include "cleanup/ending.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"
#include "text_checks.hpp"

namespace fs = std::filesystem;

namespace {

const bool kWindows = platform::kIsWindows;

TEST(Files, WriteFileReplacesTheWholeContent) {
  const TempDir dir;
  const fs::path file = dir.path() / "f.json";
  ASSERT_TRUE(platform::write_file(file, "a longer first text").ok());
  ASSERT_TRUE(platform::write_file(file, "NOT JSON").ok());
  EXPECT_EQ(file_text(file), "NOT JSON");
  const auto refused = platform::write_file(dir.path() / "missing" / "f", "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_CONTAINS(refused.error().describe(), "missing") << refused.error().describe();
}

TEST(Files, ReadFileGivesEveryByteOrTheOsError) {
  const TempDir dir;
  const fs::path file = dir.path() / "bytes";
  // Longer than one read, with a NUL, a CR LF and bytes that are not UTF-8.
  std::string bytes = std::string("a\0b\r\n\xff\xfe", 7);
  for (int i = 0; bytes.size() < 200'000; ++i) bytes += static_cast<char>(i % 251);
  ASSERT_TRUE(platform::write_file(file, bytes).ok());
  const auto read = platform::read_file(file);
  ASSERT_TRUE(read.ok()) << read.error().describe();
  EXPECT_EQ(*read, bytes);
  ASSERT_TRUE(platform::write_file(file, "").ok());
  EXPECT_EQ(file_text(file), "");

  for (const fs::path& unreadable : {dir.path() / "missing", dir.path()}) {
    const auto refused = platform::read_file(unreadable);
    ASSERT_FALSE(refused.ok()) << platform::path_to_utf8(unreadable);
    EXPECT_CONTAINS(refused.error().describe(), platform::path_to_utf8(dir.path()));
  }
}

TEST(Files, CopyExecutableKeepsBytesAndRunsAndReplaces) {
  const TempDir dir;
  const fs::path probe = platform::path_from_utf8(test_paths::probe);
  const fs::path copy = dir.path() / probe.filename();
  ASSERT_TRUE(platform::write_file(copy, "an old file of the same name").ok());
  if (!kWindows) fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  const auto copied = platform::copy_executable(probe, copy);
  ASSERT_TRUE(copied.ok()) << copied.error().describe();
  EXPECT_EQ(file_text(copy), file_text(probe));
  platform::Command run;
  run.program = copy;
  run.args = {"exit", "9"};
  const auto done = cleanup::run_captured_process(run);
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_EQ(done->exit_code, 9);
}

TEST(Files, CopyExecutableReportsTheRealError) {
  const fs::path probe = platform::path_from_utf8(test_paths::probe);
  const auto missing = platform::copy_executable(probe.string() + "-missing", TempDir().path() / "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_CONTAINS(missing.error().describe(), "-missing") << missing.error().describe();
  if (kWindows || !fs::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  // A full disk stays a full disk.
  const auto full = platform::copy_executable(probe, "/dev/full");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().code, ENOSPC) << full.error().describe();
}

TEST(Files, OutputFileWritesPieceByPiece) {
  const TempDir dir;
  const fs::path file = dir.path() / "log";
  {
    auto log = platform::OutputFile::create(file);
    ASSERT_TRUE(log.ok()) << log.error().describe();
    ASSERT_TRUE(log->write("ok a\n").ok());
    ASSERT_TRUE(log->write("ok b\n").ok());
  }
  EXPECT_EQ(file_text(file), "ok a\nok b\n");
  EXPECT_FALSE(platform::OutputFile::create(dir.path() / "missing" / "log").ok());
}

TEST(Files, ShortFormNamesTheSameFileOrIsNone) {
  const TempDir dir;
  // A name that is not one of 8.3 has a short form on Windows, where the
  // file system keeps them; POSIX has none.
  const fs::path file = dir.path() / "a long name with blanks.executable";
  ASSERT_TRUE(platform::write_file(file, "the file's own bytes").ok());
  const auto shortened = platform::short_form(file);
  if (!kWindows) {
    EXPECT_FALSE(shortened.has_value());
  } else if (shortened) {
    EXPECT_NE(shortened->native(), file.native());
    const auto read = platform::read_file(*shortened);
    ASSERT_TRUE(read.ok()) << platform::path_to_utf8(*shortened);
    EXPECT_EQ(*read, "the file's own bytes");
  }
  EXPECT_FALSE(platform::short_form(dir.path() / "missing").has_value());
}

TEST(Files, TemporaryDirectory) {
  const TempDir dir;
  const std::string text = platform::path_to_utf8(dir.path());
  const std::string missing = platform::path_to_utf8(dir.path() / "missing");
  const char* variable = kWindows ? "TMP" : "TMPDIR";
  {
    const ScopedEnv set(variable, missing);
    const auto found = platform::temp_directory();
    ASSERT_FALSE(found.ok());
    // The error names the directory that was tried.
    EXPECT_CONTAINS(found.error().describe(), missing) << found.error().describe();
  }
  if (kWindows) GTEST_SKIP() << "the rest is about POSIX variables";
  // Set but empty counts as unset: the next variable, or /tmp.
  const ScopedEnv empty("TMPDIR", "");
  {
    const ScopedEnv next("TMP", text);
    const auto found = platform::temp_directory();
    ASSERT_TRUE(found.ok()) << found.error().describe();
    EXPECT_EQ(*found, dir.path());
  }
  const ScopedEnv no_tmp("TMP", "");
  const ScopedEnv no_temp("TEMP", "");
  const ScopedEnv no_tempdir("TEMPDIR", "");
  const auto fallback = platform::temp_directory();
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(*fallback, fs::path("/tmp"));
}

TEST(Files, CopyingExecutablesWhileOthersStartChildren) {
  // Each copier writes its own executable and starts it at once while other
  // threads start children all the time: a child between fork and exec must
  // never hold a copy open for writing ("text file busy").
  const TempDir dir;
  const fs::path probe = platform::path_from_utf8(test_paths::probe);
  std::atomic<bool> copying{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> spawners;
  for (int i = 0; i < 4; ++i) {
    spawners.emplace_back([&] {
      platform::Command c;
      c.program = probe;
      c.args = {"exit", "0"};
      while (copying) (void)cleanup::run_captured_process(c);
    });
  }
  std::vector<std::thread> copiers;
  for (int i = 0; i < 4; ++i) {
    copiers.emplace_back([&, i] {
      const fs::path own = dir.path() / std::to_string(i);
      fs::create_directories(own);
      for (int round = 0; round < 25; ++round) {
        const fs::path copy = own / probe.filename();
        const auto copied = platform::copy_executable(probe, copy);
        platform::Command c;
        c.program = copy;
        c.args = {"exit", "3"};
        const auto done = cleanup::run_captured_process(c);
        if (!copied.ok() || !done.ok() || done->exit_code != 3) {
          ADD_FAILURE() << (done.ok() ? "wrong exit code" : done.error().describe());
          ++failures;
        }
      }
    });
  }
  for (auto& t : copiers) t.join();
  copying = false;
  for (auto& t : spawners) t.join();
  EXPECT_EQ(failures, 0);
}

// The end of a process, in a child process of the test: the registry is
// closed for good once it ended.
TEST(LiveDirectoriesDeathTest, EndRemovesWhatOwnersLeftAndRefusesNewOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir base;
  const fs::path released = base.path() / "released";
  const fs::path abandoned = base.path() / "abandoned";
  const fs::path late = base.path() / "late";
  EXPECT_EXIT(
      {
        bool ok = cleanup::create_live_directory(released).value() &&
                  cleanup::create_live_directory(abandoned).value() &&
                  platform::write_file(abandoned / "file", "x").ok() &&
                  !cleanup::create_live_directory(released).value();  // the name exists
        std::thread owner([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          cleanup::remove_live_directory(released);
        });
        // The owner of `released` removes it within the grace; `abandoned` has
        // no owner left and is removed at the end of the grace.
        const auto left = cleanup::end_everything(std::chrono::milliseconds(500));
        owner.join();
        ok = ok && left.empty() && !fs::exists(released) && !fs::exists(abandoned);
        ok = ok && !cleanup::create_live_directory(late).ok() && !fs::exists(late);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
