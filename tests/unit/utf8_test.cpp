/*
 * Tests UTF-8 handling from several sides: repairing output text, decoding one code point,
 * converting to UTF-16 whole or in pieces, and finding where a cut character begins. One rule ties
 * them together: each maximal ill-formed subpart becomes a single U+FFFD, and the bytes after it
 * are read afresh. The table, the decoder and both conversions repeat some of the same sequences,
 * so a change to that rule shows in more than one test. A last test covers the plain substring
 * search.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include "tool_run.hpp"

namespace {

struct Utf8Row {
  std::string_view bytes;
  std::string_view text;
};

class OutputTextTable : public testing::TestWithParam<Utf8Row> {};

// Valid input must come back as a view of the caller's own bytes, which the pointer comparison
// proves. The string therefore has to outlive the OutputText made from it.
TEST_P(OutputTextTable, ReplacesEachMaximalIllFormedSubsequence) {
  const std::string bytes(GetParam().bytes);
  const handoff_integration::OutputText text(bytes);
  EXPECT_EQ(text.view(), GetParam().text);
  EXPECT_TRUE(platform::is_valid_utf8(text.view()));
  if (platform::is_valid_utf8(bytes)) {
    EXPECT_EQ(text.view().data(), bytes.data()) << "valid text is not copied";
  }
}

// EF BF BD is U+FFFD in UTF-8. In E2 82 x the first two bytes begin a three-byte character that x
// cannot continue, so they give one replacement and x stays. In ED A0 80 the second byte may not
// follow ED, so the subpart ends after one byte, and the two continuation bytes left over are
// replaced singly, giving three.
INSTANTIATE_TEST_SUITE_P(Table, OutputTextTable,
                         testing::Values(Utf8Row{"", ""}, Utf8Row{"plain", "plain"},
                                         Utf8Row{"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
                                         // FF FE: two replacements; markers around them stay findable.
                                         Utf8Row{"HANDOFF:\xFF\xFEx", "HANDOFF:\xEF\xBF\xBD\xEF\xBF\xBDx"},
                                         // A truncated sequence is one maximal subpart.
                                         Utf8Row{"a\xE2\x82", "a\xEF\xBF\xBD"}, Utf8Row{"\xF0\x9F\x98", "\xEF\xBF\xBD"},
                                         Utf8Row{"\xE2\x82x", "\xEF\xBF\xBDx"},
                                         // Surrogates and overlong forms: every byte is its own subpart.
                                         Utf8Row{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         Utf8Row{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         Utf8Row{"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         // Above U+10FFFF, a lone continuation byte.
                                         Utf8Row{"\xF4\x90\x80\x80",
                                                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         Utf8Row{"\x80", "\xEF\xBF\xBD"}));

TEST(NextCodePoint, DecodesEachLengthAndReadsIllFormedStartsAsReplacement) {
  struct Row {
    std::string_view text;
    char32_t value;
    // The number of bytes consumed, by which a caller moves on. For E2 82 x it is 2, so x is read
    // next; for ED A0 80 it is 1.
    std::size_t length;
  };
  for (const Row& row : {Row{"A", U'A', 1}, Row{"\xC3\xA9x", U'\u00E9', 2}, Row{"\xE2\x82\xAC", U'\u20AC', 3},
                         Row{"\xF0\x9F\x98\x80", U'\U0001F600', 4}, Row{"\xE2\x82x", U'\uFFFD', 2},
                         Row{"\xFF", U'\uFFFD', 1}, Row{"\xED\xA0\x80", U'\uFFFD', 1}}) {
    const auto [value, length] = platform::next_code_point(row.text);
    EXPECT_EQ(value, row.value) << testing::PrintToString(row.text);
    EXPECT_EQ(length, row.length) << testing::PrintToString(row.text);
  }
}

// U+1F600 shows the surrogate arithmetic: less 0x10000 it is 0xF600, whose upper ten bits 0x3D
// give D83D and whose lower ten bits 0x200 give DE00.
TEST(Utf8ToUtf16, KeepsEveryPlaneAndReplacesEachIllFormedSubpart) {
  struct Row {
    std::string_view bytes;
    std::u16string_view wide;
  };
  for (const Row& row : {Row{"", u""}, Row{"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", u"\u00E9t\u00E9 \u65E5\u672C"},
                         // Outside the Basic Multilingual Plane: a surrogate pair.
                         Row{"\xF0\x9F\x98\x80!", u"\xD83D\xDE00!"}, Row{"a\xE2\x82x\xFF", u"a\uFFFDx\uFFFD"},
                         Row{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}}) {
    EXPECT_EQ(platform::utf8_to_utf16(row.bytes), row.wide) << testing::PrintToString(row.bytes);
  }
}

// The result is the length of the prefix that can be converted now. For a E6 97 it is 1, because a
// third byte may still complete the character. For ED A0 it is 2, because no further byte could
// make that valid and waiting would gain nothing.
TEST(Utf8CompleteLength, HoldsBackOnlyACharacterThatTheEndCuts) {
  struct Row {
    std::string_view bytes;
    std::size_t complete;
  };
  for (const Row& row :
       {Row{"", 0}, Row{"abc", 3}, Row{"a\xC3", 1}, Row{"a\xC3\xA9", 3}, Row{"a\xE6\x97", 1}, Row{"\xF0\x9F\x98", 0},
        Row{"\xF0\x9F\x98\x80", 4},
        // Already ill-formed: nothing can complete it, so it goes now.
        Row{"\xE0\x80", 2}, Row{"\xFF", 1}, Row{"\x80", 1}, Row{"\xC0", 1}, Row{"\xF5\x80", 2}, Row{"\xED\xA0", 2}}) {
    EXPECT_EQ(platform::utf8_complete_length(row.bytes), row.complete) << testing::PrintToString(row.bytes);
  }
}

// Text written in two pieces shows as the whole text does, wherever the cut
// falls: inside a character, inside an ill-formed subpart, or at its end.
TEST(PiecewiseUtf16, AnyCutGivesWhatTheWholeGives) {
  // Mixes characters of one to four bytes with a broken sequence before x, a stray FF and a
  // character cut off by the end of the text.
  const std::string text = "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80 \xE2\x82x\xFF\xF0\x9F\x98";
  std::u16string whole = platform::utf8_to_utf16(text);
  // Running up to and including text.size() also covers an empty first and an empty second piece.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    platform::PiecewiseUtf16 pieces;
    std::u16string shown = pieces.take(std::string_view(text).substr(0, cut));
    shown += pieces.take(std::string_view(text).substr(cut));
    // Must follow the last piece: the text ends in an unfinished character, which is held back
    // until finish turns it into U+FFFD.
    shown += pieces.finish();
    EXPECT_EQ(shown, whole) << "cut at " << cut;
  }
  // Byte by byte too; a character cut when the text ends shows as U+FFFD.
  platform::PiecewiseUtf16 bytes;
  std::u16string shown;
  // Each view covers only the loop variable, which is gone by the next call, so waiting bytes must
  // be kept inside the converter.
  for (const char c : text) shown += bytes.take(std::string_view(&c, 1));
  EXPECT_EQ(shown + bytes.finish(), whole);
  EXPECT_EQ(whole.back(), u'\uFFFD');
  EXPECT_EQ(bytes.finish(), u"") << "nothing waits after finish";
}

// An empty part is found in any text, and the colon counts as part of a marker, so HANDOFF_DEFER
// without it is no match.
TEST(Contains, IsExactAndCaseSensitive) {
  EXPECT_TRUE(handoff_integration::contains("abc", ""));
  EXPECT_TRUE(handoff_integration::contains("x HANDOFF: y", "HANDOFF:"));
  EXPECT_FALSE(handoff_integration::contains("x handoff: y", "HANDOFF:"));
  EXPECT_FALSE(handoff_integration::contains("HANDOFF_DEFER", "HANDOFF_DEFER:"));
}

}  // namespace
