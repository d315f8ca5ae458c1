#pragma once
// Checks on output text: EXPECT_CONTAINS(text, part) and EXPECT_LACKS(text,
// part), which show the whole text when they fail.

#include <gtest/gtest.h>

#include <string_view>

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
