/*
 * Pins how arguments are joined into one Windows command line and which program names count as
 * batch files. Each append extends the same string, so the order of calls is the order of
 * arguments.
 */
#include "platform/win_cmdline.hpp"

#include <gtest/gtest.h>

namespace {

struct QuoteRow {
  std::wstring arg;
  std::wstring quoted;
};

class WindowsQuoting : public testing::TestWithParam<QuoteRow> {};

TEST_P(WindowsQuoting, QuotesOnlyWhatTheParserNeeds) {
  std::wstring line;
  platform::append_windows_argument(line, GetParam().arg);
  EXPECT_EQ(line, GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsQuoting,
                         testing::Values(QuoteRow{L"plain", L"plain"}, QuoteRow{L"", L"\"\""},
                                         QuoteRow{L"a b", L"\"a b\""}, QuoteRow{L"a\tb", L"\"a\tb\""},
                                         QuoteRow{L"a\"b", L"\"a\\\"b\""}, QuoteRow{L"a\\", L"a\\"},
                                         QuoteRow{L"a b\\", L"\"a b\\\\\""},
                                         QuoteRow{L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
                                         QuoteRow{L"C:\\x y\\q.exe", L"\"C:\\x y\\q.exe\""}));

TEST(WindowsQuoting, SeparatesArguments) {
  std::wstring line;
  platform::append_windows_argument(line, L"prog");
  platform::append_windows_argument(line, L"");
  platform::append_windows_argument(line, L"x");
  EXPECT_EQ(line, L"prog \"\" x");
}

// Case is ignored, and only the last extension counts, so x.bat.exe is no batch file.
TEST(BatchFiles, DetectedAfterTrimmingDotsAndSpaces) {
  for (const wchar_t* name : {L"x.bat", L"X.BAT", L"run.cmd", L"C:\\a\\run.Cmd. .", L"y.bat  "}) {
    EXPECT_TRUE(platform::is_batch_file(name)) << name;
  }
  for (const wchar_t* name : {L"quib.exe", L"bat", L"x.bat.exe", L".cm"}) {
    EXPECT_FALSE(platform::is_batch_file(name)) << name;
  }
}

}  // namespace
