#include "handoff/path_compare.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PathRow {
  const char* a;
  const char* b;
  bool equal;
};

class WindowsPaths : public testing::TestWithParam<PathRow> {};

TEST_P(WindowsPaths, ComparesByComponents) {
  const PathRow& row = GetParam();
  EXPECT_EQ(handoff::windows_paths_equal(std::string_view(row.a), std::string_view(row.b)), row.equal)
      << row.a << " vs " << row.b;
  EXPECT_EQ(handoff::windows_paths_equal(std::string_view(row.b), std::string_view(row.a)), row.equal)
      << "symmetry: " << row.b << " vs " << row.a;
  // The wide form used by the Windows build gives the same answers.
  const std::string a(row.a);
  const std::string b(row.b);
  EXPECT_EQ(handoff::windows_paths_equal(std::wstring(a.begin(), a.end()), std::wstring(b.begin(), b.end())),
            row.equal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsPaths,
    testing::Values(
        // The same text, existing or not; the empty path.
        PathRow{"/some/path/quib.exe", "/some/path/quib.exe", true}, PathRow{"", "", true},
        PathRow{"/nonexistent/a/quib.exe", "/nonexistent/b/quib.exe", false},
        // Separator kinds, trailing and doubled separators, single dots, drive letter case.
        PathRow{"C:/x/quib.exe", "C:\\x\\quib.exe", true}, PathRow{"C:\\x\\", "C:\\x", true},
        PathRow{"C:\\x\\\\quib.exe", "C:\\x\\quib.exe", true}, PathRow{"C:\\x\\.\\quib.exe", "C:\\x\\quib.exe", true},
        PathRow{"c:\\x\\quib.exe", "C:\\x\\quib.exe", true},
        // Names keep their case; two dots are never resolved.
        PathRow{"C:\\X\\quib.exe", "C:\\x\\quib.exe", false}, PathRow{"C:\\x\\..\\x\\q", "C:\\x\\q", false},
        // Prefix forms differ literally.
        PathRow{"C:\\x\\quib.exe", "\\\\?\\C:\\x\\quib.exe", false}, PathRow{"\\\\?\\c:\\x", "\\\\?\\C:\\x", true},
        // Verbatim paths: only backslash separates, every single dot counts.
        PathRow{"\\\\?\\C:\\x/y", "\\\\?\\C:\\x\\y", false}, PathRow{"\\\\?\\C:\\x\\.\\y", "\\\\?\\C:\\x\\y", false},
        PathRow{"\\\\?\\UNC\\srv\\share\\f", "\\\\?\\UNC\\srv\\share\\f", true},
        PathRow{"\\\\?\\UNC\\srv\\share\\f", "\\\\srv\\share\\f", false},
        // UNC: both separators, server and share byte for byte, implied root.
        PathRow{"//server/share/f", "\\\\server\\share\\f", true},
        PathRow{"\\\\server\\share", "\\\\server\\share\\", true},
        PathRow{"\\\\Server\\share\\f", "\\\\server\\share\\f", false},
        // Without a share there is no UNC prefix: just a root and a name.
        PathRow{"\\\\server\\", "\\server", true},
        // Device paths.
        PathRow{"\\\\.\\COM1", "//./COM1", true}, PathRow{"\\\\.\\COM1", "\\\\.\\com1", false},
        // A leading dot is a current-directory component only without prefix and root.
        PathRow{".\\a", "a", false}, PathRow{"./a", ".\\a\\", true}, PathRow{"a\\.", "a", true},
        PathRow{"C:.\\a", "C:a", true}, PathRow{"\\a", "a", false}, PathRow{"C:a", "C:\\a", false},
        PathRow{"C:\\a", "D:\\a", false}, PathRow{"a\\b", "a", false}));

class PosixPaths : public testing::TestWithParam<PathRow> {};

TEST_P(PosixPaths, ComparesByComponents) {
  const PathRow& row = GetParam();
  EXPECT_EQ(handoff::posix_paths_equal(row.a, row.b), row.equal) << row.a << " vs " << row.b;
  EXPECT_EQ(handoff::posix_paths_equal(row.b, row.a), row.equal) << row.b << " vs " << row.a;
}

INSTANTIATE_TEST_SUITE_P(Table, PosixPaths,
                         testing::Values(PathRow{"/a/b", "/a//b/", true}, PathRow{"/a/./b", "/a/b", true},
                                         PathRow{"./a", "a", false}, PathRow{"./a", "./a/.", true},
                                         PathRow{"/a/../b", "/b", false}, PathRow{"/a\\b", "/a/b", false},
                                         PathRow{"/A", "/a", false}, PathRow{"", "", true}, PathRow{"/", "//", true},
                                         PathRow{"a", "/a", false}));

}  // namespace
