/*
 * Checks how Windows command lines are written and read. Arguments are appended one by one to a
 * growing string, quoted where needed, and splitting such a string has to give the same arguments
 * back. Tables fix the exact text for each direction, and a round trip joins the two, so a change
 * to the quoting has to agree with the splitting. A last test covers telling batch files by their
 * names.
 */
#include "platform/win_cmdline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct QuoteRow {
  std::wstring arg;
  std::wstring quoted;
};

class WindowsQuoting : public testing::TestWithParam<QuoteRow> {};

// The line starts out empty, so the result is the quoted argument alone, with no separator before
// it.
TEST_P(WindowsQuoting, QuotesOnlyWhatTheParserNeeds) {
  std::wstring line;
  platform::append_windows_argument(line, GetParam().arg);
  EXPECT_EQ(line, GetParam().quoted);
}

// Backslashes are doubled only where a quote follows. Two of them before a quote become 2 * 2 + 1
// = 5, the last one escaping the quote itself. In "a b\" the final backslash is doubled because
// the closing quote comes next, while "a\" needs no quotes and stays as it is.
INSTANTIATE_TEST_SUITE_P(Table, WindowsQuoting,
                         testing::Values(QuoteRow{L"plain", L"plain"}, QuoteRow{L"", L"\"\""},
                                         QuoteRow{L"a b", L"\"a b\""}, QuoteRow{L"a\tb", L"\"a\tb\""},
                                         QuoteRow{L"a\"b", L"\"a\\\"b\""}, QuoteRow{L"a\\", L"a\\"},
                                         QuoteRow{L"a b\\", L"\"a b\\\\\""},
                                         QuoteRow{L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
                                         QuoteRow{L"C:\\x y\\q.exe", L"\"C:\\x y\\q.exe\""}));

// Appending puts the blank between arguments itself. The empty argument has to be written as two
// quotes, or it would vanish between the blanks.
TEST(WindowsQuoting, SeparatesArguments) {
  std::wstring line;
  platform::append_windows_argument(line, L"prog");
  platform::append_windows_argument(line, L"");
  platform::append_windows_argument(line, L"x");
  EXPECT_EQ(line, L"prog \"\" x");
}

struct SplitRow {
  std::wstring line;
  std::vector<std::wstring> args;
};

class WindowsCommandLine : public testing::TestWithParam<SplitRow> {};

TEST_P(WindowsCommandLine, SplitsAsTheCRuntimeDoes) {
  EXPECT_EQ(platform::split_windows_command_line(GetParam().line), GetParam().args);
}

// Before a quote, each pair of backslashes gives one, and an odd one left over makes the quote
// literal: three give a backslash and a quote, four give two backslashes and a quote that groups.
// Inside quotes, a doubled quote gives one quote and the group goes on, so a"b"" c d stays one
// argument. An empty line still yields one empty program name.
INSTANTIATE_TEST_SUITE_P(Table, WindowsCommandLine,
                         testing::Values(
                             // The C runtime's own examples.
                             SplitRow{L"p \"a b c\" d e", {L"p", L"a b c", L"d", L"e"}},
                             SplitRow{L"p \"ab\\\"c\" \"\\\\\" d", {L"p", L"ab\"c", L"\\", L"d"}},
                             SplitRow{L"p a\\\\\\b d\"e f\"g h", {L"p", L"a\\\\\\b", L"de fg", L"h"}},
                             SplitRow{L"p a\\\\\\\"b c d", {L"p", L"a\\\"b", L"c", L"d"}},
                             SplitRow{L"p a\\\\\\\\\"b c\" d e", {L"p", L"a\\\\b c", L"d", L"e"}},
                             SplitRow{L"p a\"b\"\" c d", {L"p", L"ab\" c d"}},
                             // The program's name: quotes group, backslashes are kept, a quote ends nothing.
                             SplitRow{L"\"C:\\Program Files\\q.exe\" x", {L"C:\\Program Files\\q.exe", L"x"}},
                             SplitRow{L"C:\\a\"b c\"\\q.exe y", {L"C:\\ab c\\q.exe", L"y"}},
                             SplitRow{L"\"C:\\x\\\" y", {L"C:\\x\\", L"y"}}, SplitRow{L"", {L""}},
                             SplitRow{L" x", {L"", L"x"}},
                             // Blanks: runs of spaces and tabs separate, none at the end adds an argument.
                             SplitRow{L"p\t x  \t y \t", {L"p", L"x", L"y"}},
                             SplitRow{L"p \"\" \"\"", {L"p", L"", L""}}, SplitRow{L"p a\nb", {L"p", L"a\nb"}},
                             SplitRow{L"p \"open ended", {L"p", L"open ended"}},
                             SplitRow{L"p trailing\\", {L"p", L"trailing\\"}}));

// Every argument, quoted as a command line is written, is read back unchanged.
TEST(WindowsCommandLine, ReadsBackEveryQuotedArgument) {
  // The first entry is read by the rules for the program's name, where backslashes are never
  // escapes. It must have no quote and no final backslash behind a blank: "a b\" in this place
  // would come back with two backslashes.
  const std::vector<std::wstring> args = {L"C:\\x y\\q.exe",
                                          L"",
                                          L" ",
                                          L"a\"b",
                                          L"\\\"",
                                          L"a b\\",
                                          L"\\\\",
                                          L"\"\"",
                                          L"x\\\\\"y z",
                                          L"\t",
                                          L"\u00e9\U0001F600",
                                          L"--flag=\"v w\"",
                                          L"\\\\server\\share\\",
                                          L"end\\ "};
  std::wstring line;
  for (const std::wstring& arg : args) platform::append_windows_argument(line, arg);
  EXPECT_EQ(platform::split_windows_command_line(line), args);
}

// Windows drops dots and blanks at the end of a file name, so "run.Cmd. ." still names a batch
// file. Letter case does not matter.
TEST(BatchFiles, DetectedAfterTrimmingDotsAndSpaces) {
  for (const wchar_t* name : {L"x.bat", L"X.BAT", L"run.cmd", L"C:\\a\\run.Cmd. .", L"y.bat  "}) {
    EXPECT_TRUE(platform::is_batch_file(name)) << name;
  }
  // Only the last extension counts, and it needs its dot: "bat" alone and "x.bat.exe" are no batch
  // files.
  for (const wchar_t* name : {L"quib.exe", L"bat", L"x.bat.exe", L".cm"}) {
    EXPECT_FALSE(platform::is_batch_file(name)) << name;
  }
}

}  // namespace
