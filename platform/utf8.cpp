#include "platform/utf8.hpp"

#include <utility>

namespace platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t& bad) noexcept {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  // The allowed range of the second byte depends on the lead byte; this is
  // what excludes overlong forms, surrogates and values above U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < length && i < bytes.size(); ++i) {
    const unsigned char c = at(i);
    const bool fits = i == 1 ? (c >= low && c <= high) : is_continuation(c);
    if (!fits) break;
  }
  if (i == length) return length;
  bad = i;  // the lead and the continuation bytes that fitted so far
  return 0;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t bad = 0;
  while (!bytes.empty()) {
    const std::size_t n = utf8_sequence_length(bytes, bad);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  while (!bytes.empty()) {
    // Copy the longest valid run at once, then replace one ill-formed subpart.
    std::size_t valid = 0;
    std::size_t n = 0;
    while (valid < bytes.size() && (n = utf8_sequence_length(bytes.substr(valid), bad)) != 0) valid += n;
    out.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    out.append(kReplacement);
    bytes.remove_prefix(bad);
  }
  return out;
}

bool is_utf8_cut(std::string_view bytes, std::size_t at) noexcept {
  if (at == 0 || at >= bytes.size()) return true;
  const auto at_byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Only a continuation byte can belong to what stands before it: to a lead
  // byte at most three bytes back, with continuation bytes between.
  if (!is_continuation(at_byte(at))) return true;
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    const unsigned char before = at_byte(at - back);
    if (!is_continuation(before)) return before < 0xC0;
  }
  return true;
}

std::size_t utf8_complete_length(std::string_view bytes) noexcept {
  // Only a lead byte among the last three can start a character that the end cuts.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const std::size_t start = bytes.size() - back;
    const auto c = static_cast<unsigned char>(bytes[start]);
    if (is_continuation(c)) continue;
    std::size_t fitted = 0;
    const bool cut = c >= 0xC2 && c <= 0xF4 && utf8_sequence_length(bytes.substr(start), fitted) == 0 && fitted == back;
    return cut ? start : bytes.size();
  }
  return bytes.size();
}

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const CodePoint c = next_code_point(bytes);
    if (c.value < 0x10000) {
      out.push_back(static_cast<char16_t>(c.value));
    } else {
      const char32_t above = c.value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (above >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (above & 0x3FF)));
    }
    bytes.remove_prefix(c.length);
  }
  return out;
}

std::u16string PiecewiseUtf16::take(std::string_view piece) {
  std::string joined;
  if (!cut_.empty()) {
    joined = std::exchange(cut_, {});
    joined.append(piece);
    piece = joined;
  }
  const std::size_t whole = utf8_complete_length(piece);
  cut_.assign(piece.substr(whole));
  return utf8_to_utf16(piece.substr(0, whole));
}

std::u16string PiecewiseUtf16::finish() { return std::exchange(cut_, {}).empty() ? u"" : u"\uFFFD"; }

CodePoint next_code_point(std::string_view text) noexcept {
  std::size_t bad = 0;
  const std::size_t n = utf8_sequence_length(text, bad);
  if (n == 0) return {U'\uFFFD', bad};
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  switch (n) {
    case 1: return {b(0), 1};
    case 2: return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
    case 3: return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    default: return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
  }
}

}  // namespace platform
