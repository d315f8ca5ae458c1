// Errors know the numbering of their code, and every text is made from the
// right one: an errno value reads as the C library's text, a Windows code as
// the system's own message (3 is "path not found" there, "No such process" as
// an errno value).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/result.hpp"
#include "platform/system.hpp"
#include "program_run.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"
#include "text_checks.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const bool kWindows = platform::kIsWindows;

// The system's message for a Windows error code, asked of the system itself
// here rather than through the code under test; empty elsewhere.
std::string windows_message(unsigned long code) {
#ifdef _WIN32
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text != nullptr ? text : "";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
#else
  (void)code;
  return {};
#endif
}

TEST(ErrorText, AnErrnoValueReadsAsTheCLibrarysText) {
  const platform::Error error = platform::errno_error("open", ENOENT, "x");
  EXPECT_EQ(error.code_kind, platform::CodeKind::errno_value);
  EXPECT_EQ(error.error_code(), std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(error.error_code().message(), std::generic_category().message(ENOENT));
  EXPECT_EQ(error.describe(),
            "open: " + std::generic_category().message(ENOENT) + ": x (os error " + std::to_string(ENOENT) + ")");
}

TEST(ErrorText, AWindowsCodeIsNoErrnoValue) {
  const platform::Error error{"CreateFileW", 3, "path not found", platform::ErrorKind::os, platform::CodeKind::win32};
  EXPECT_EQ(&error.error_code().category(), &platform::win32_category());
  EXPECT_NE(error.error_code(), std::error_code(3, std::generic_category()));
  EXPECT_NE(error.error_code().message(), std::generic_category().message(3));
  if (kWindows) {
    EXPECT_EQ(error.error_code().message(), windows_message(3));
  } else {
    EXPECT_EQ(error.error_code().message(), "Windows error 3");
  }
}

TEST(ErrorText, TheWindowsFilesErrorsSayTheirNumbering) {
  const TempDir dir;
  const auto refused = platform::OutputFile::create(dir.path() / "missing" / "x.log");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code_kind, kWindows ? platform::CodeKind::win32 : platform::CodeKind::errno_value);
  EXPECT_EQ(refused.error().code, kWindows ? 3 : ENOENT) << refused.error().describe();  // ERROR_PATH_NOT_FOUND
}

TEST(ErrorText, TheLogFileRefusalNamesTheSystemsOwnReason) {
  const auto done = program_run::run_or_empty({.program = test_paths::demo_suite,
                                               .args = {"--logfile", "/nonexistent-dir/sub/x.log", "passes"},
                                               .settings = program_run::plain_reports()});
  EXPECT_EQ(done.exit_code, 101);
  // On Windows the directory is missing on the current drive: path not found.
  const int code = kWindows ? 3 : ENOENT;
  const std::string reason = kWindows ? windows_message(3) : std::generic_category().message(ENOENT);
  ASSERT_FALSE(reason.empty());
  EXPECT_CONTAINS(done.err, "error: io error when listing tests: cannot create log file /nonexistent-dir/sub/x.log: " +
                                reason + " (os error " + std::to_string(code) + ")\n");
  if (kWindows) {
    EXPECT_LACKS(done.err, std::generic_category().message(3));
  }
}

}  // namespace
