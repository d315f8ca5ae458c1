#pragma once
// Escapers of the reports and of the texts the suite writes: pure text functions.
//
// A case's captured output can be any size, so the escapers of output write
// to a sink piece by piece: the input is escaped a chunk at a time, cut only
// where the escape of the pieces one after another is the escape of the
// whole (never inside a character, an ill-formed sequence, or a sequence
// whose escape spans characters), and no escaped copy of the whole is made.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace runner {

// Receives escaped text, piece by piece, in order.
using TextSink = std::function<void(std::string_view)>;

// How much input the escapers take at a time.
inline constexpr std::size_t kEscapeChunk = 64 * 1024;

// A character shown by its code point where it would be invisible or not
// allowed: "\u{1b}" (lower-case hexadecimal, no leading zeros).
void append_visible_escape(std::string& out, char32_t c);

// A JSON string body: quotes and backslashes escaped, \b \t \n \f \r, every
// other control character and DEL as \u00XX; invalid UTF-8 becomes U+FFFD first.
void write_json_escaped(std::string_view bytes, const TextSink& sink, std::size_t chunk = kEscapeChunk);
std::string json_escape(std::string_view bytes);

// Captured output as one-line XML character data: CDATA sections with each
// line feed as &#xA; and each carriage return as &#xD; between them.
// Characters that XML 1.0 forbids are shown as visible escapes ("\u{1b}")
// first, so the document stays readable.
void write_junit_cdata(std::string_view output, const TextSink& sink, std::size_t chunk = kEscapeChunk);
std::string junit_cdata(std::string_view output);

// Captured output as the console reports show it: invalid UTF-8 as U+FFFD.
void write_valid_utf8(std::string_view bytes, const TextSink& sink, std::size_t chunk = kEscapeChunk);

// An attribute value: &, <, > and " escaped, tab, line feed and carriage
// return as character references, characters that XML 1.0 forbids shown as
// "\u{hex}", invalid UTF-8 as U+FFFD.
std::string xml_attribute(std::string_view text);

}  // namespace runner
