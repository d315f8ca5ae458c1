#pragma once
// UTF-8 checking, decoding and repair of byte strings: the one home of
// these rules in the project.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when
// it starts with an ill-formed one; `bad` then receives the length of the
// maximal ill-formed subpart (at least 1) that one U+FFFD replaces.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t& bad) noexcept;

// `bytes` with every maximal ill-formed subsequence replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Whether `bytes` may be cut before index `at` so that repairing the two
// sides one after the other gives what repairing the whole gives: the cut
// falls between characters and maximal ill-formed subsequences. Cautious
// near a lead byte; among any four consecutive places one is a cut.
bool is_utf8_cut(std::string_view bytes, std::size_t at) noexcept;

// Length of the part of `bytes` that holds only whole characters and
// ill-formed bytes: all of it, unless it ends with the start of a character
// that is well-formed so far but cut short (at most three bytes, which the
// next piece of the text may complete).
std::size_t utf8_complete_length(std::string_view bytes) noexcept;

// `bytes` as UTF-16, every maximal ill-formed subsequence as one U+FFFD.
std::u16string utf8_to_utf16(std::string_view bytes);

// UTF-8 that arrives in pieces, as UTF-16, the same whatever the cuts
// between the pieces: a character cut at the end of one piece waits for its
// rest in the next.
class PiecewiseUtf16 {
 public:
  // The UTF-16 of everything complete so far that was not given before.
  std::u16string take(std::string_view piece);
  // A cut character that will not be completed, as U+FFFD; empty when
  // nothing waits.
  std::u16string finish();

 private:
  std::string cut_;
};

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the text
};

// The character at the start of non-empty `text`; an ill-formed start reads
// as U+FFFD spanning its maximal ill-formed subpart.
CodePoint next_code_point(std::string_view text) noexcept;

// Bytes as valid UTF-8: a view of them when they are valid (the usual case),
// else a repaired copy. A view must not outlive the bytes it was made from.
class ValidUtf8 {
 public:
  explicit ValidUtf8(std::string_view bytes) : original_(bytes) {
    if (!is_valid_utf8(bytes)) repaired_ = to_valid_utf8(bytes);
  }
  [[nodiscard]] std::string_view view() const { return repaired_ ? std::string_view(*repaired_) : original_; }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)

 private:
  std::string_view original_;
  std::optional<std::string> repaired_;
};

}  // namespace platform
