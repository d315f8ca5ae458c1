#pragma once
// UTF-8 checking and repair of byte strings.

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

}  // namespace platform
