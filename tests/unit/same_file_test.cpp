/*
 * Checks handoff::is_same_file against real files and against paths that name nothing. The fixture
 * gives each test its own scratch tree, with quib.exe inside sub and other.exe beside sub. The
 * tests compare different spellings of one path, different files, relative with absolute paths,
 * and links with their targets. Equal text is expected to match even with nothing on disk, while
 * differing spellings match only if both lead to the same existing entry.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "handoff/handoff.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

class SameFile : public testing::Test {
 protected:
  // The directory comes first because std::ofstream creates files but no parent directories. Each
  // stream is a temporary that closes at the end of its statement, so the files are complete
  // before a test body runs.
  void SetUp() override {
    fs::create_directories(dir() / "sub");
    std::ofstream(dir() / "sub" / "quib.exe") << "tool";
    std::ofstream(dir() / "other.exe") << "other";
  }
  [[nodiscard]] const fs::path& dir() const { return temp_.path(); }
  TempDir temp_;
};

TEST_F(SameFile, LiteralEqualityNeedsNoFile) {
  EXPECT_TRUE(handoff::is_same_file("/some/path/quib.exe", "/some/path/quib.exe"));
  EXPECT_TRUE(handoff::is_same_file("", ""));
  EXPECT_FALSE(handoff::is_same_file("/nonexistent/a/quib.exe", "/nonexistent/b/quib.exe"));
}

TEST_F(SameFile, ResolvesDotDotAndSeparatorsOfExistingFiles) {
  const fs::path direct = dir() / "sub" / "quib.exe";
  EXPECT_TRUE(handoff::is_same_file(direct, dir() / "sub" / ".." / "sub" / "quib.exe"));
  EXPECT_TRUE(handoff::is_same_file(direct, dir() / "sub" / "." / "quib.exe"));
  EXPECT_FALSE(handoff::is_same_file(direct, dir() / "other.exe"));
  // One side missing: no resolution, no answer but false.
  EXPECT_FALSE(handoff::is_same_file(direct, dir() / "sub" / ".." / "missing.exe"));
  // A path that holds a NUL byte names nothing, not the file before the NUL.
  fs::path with_nul = direct;
  // The explicit length 5 keeps the NUL and the four letters. Built from the literal alone, the
  // string would end at the NUL, nothing would be appended and both paths would be equal.
  with_nul += std::string("\0junk", 5);
  EXPECT_FALSE(handoff::is_same_file(with_nul, direct));
  EXPECT_FALSE(handoff::is_same_file(direct, with_nul));
}

TEST_F(SameFile, DirectoriesCompareLikeFiles) {
  EXPECT_TRUE(handoff::is_same_file(dir() / "sub", dir() / "sub" / ".." / "sub"));
  EXPECT_FALSE(handoff::is_same_file(dir() / "sub", dir()));
}

TEST_F(SameFile, RelativeAgainstAbsolute) {
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so both answers are stored and the old
  // directory is put back before the checks run and before TempDir removes the tree.
  fs::current_path(dir());
  const bool same = handoff::is_same_file(fs::path("sub") / "quib.exe", dir() / "sub" / "quib.exe");
  const bool other = handoff::is_same_file(fs::path("other.exe"), dir() / "sub" / "quib.exe");
  fs::current_path(before);
  EXPECT_TRUE(same);
  EXPECT_FALSE(other);
}

TEST_F(SameFile, FollowsLinks) {
  std::error_code ec;
  fs::create_symlink(dir() / "sub" / "quib.exe", dir() / "link.exe", ec);
  // Creating links can need a privilege, so failure of the first one skips the test. Once it has
  // worked, the directory link below has to work too.
  if (ec) GTEST_SKIP() << "symbolic links are not available here: " << ec.message();
  EXPECT_TRUE(handoff::is_same_file(dir() / "link.exe", dir() / "sub" / "quib.exe"));
  fs::create_directory_symlink(dir() / "sub", dir() / "sublink", ec);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(handoff::is_same_file(dir() / "sublink" / "quib.exe", dir() / "sub" / "quib.exe"));
}

}  // namespace
