#pragma once
// Checks on output text: EXPECT_CONTAINS(text, part) and EXPECT_LACKS(text,
// part), which show the whole text when they fail; and file_text, a file's
// content for comparing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"

// The whole content of `file`, or a text that says why it could not be read,
// which then shows in the failed comparison.
inline std::string file_text(const std::filesystem::path& file) {
  auto content = platform::read_file(file);
  return content ? std::move(*content) : "<unreadable: " + content.error().describe() + ">";
}

namespace text_checks {

inline testing::AssertionResult contains(const char* text_expr, const char* part_expr, std::string_view text,
                                         std::string_view part) {
  if (text.find(part) != std::string_view::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << text_expr << " does not contain " << part_expr << "\n  part: " << part
                                     << "\n  text: " << text;
}

inline testing::AssertionResult lacks(const char* text_expr, const char* part_expr, std::string_view text,
                                      std::string_view part) {
  if (text.find(part) == std::string_view::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << text_expr << " contains " << part_expr << "\n  part: " << part
                                     << "\n  text: " << text;
}

}  // namespace text_checks

#define EXPECT_CONTAINS(text, part) EXPECT_PRED_FORMAT2(::text_checks::contains, text, part)
#define EXPECT_LACKS(text, part) EXPECT_PRED_FORMAT2(::text_checks::lacks, text, part)
#define ASSERT_CONTAINS(text, part) ASSERT_PRED_FORMAT2(::text_checks::contains, text, part)
