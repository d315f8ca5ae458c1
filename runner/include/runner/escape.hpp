#pragma once
// Escapers of the reports and of the texts the suite writes: pure text functions.

#include <string>
#include <string_view>

namespace runner {

// A character shown by its code point where it would be invisible or not
// allowed: "\u{1b}" (lower-case hexadecimal, no leading zeros).
void append_visible_escape(std::string& out, char32_t c);

// A JSON string body: quotes and backslashes escaped, \b \t \n \f \r, every
// other control character and DEL as \u00XX; invalid UTF-8 becomes U+FFFD first.
std::string json_escape(std::string_view text);

// Captured output as one-line XML character data: CDATA sections with each
// line feed as &#xA; and each carriage return as &#xD; between them.
// Characters that XML 1.0 forbids are shown as visible escapes ("\u{1b}")
// first, so the document stays readable.
std::string junit_cdata(std::string_view output);

// An attribute value: &, <, > and " escaped, tab, line feed and carriage
// return as character references, characters that XML 1.0 forbids shown as
// "\u{hex}", invalid UTF-8 as U+FFFD.
std::string xml_attribute(std::string_view text);

}  // namespace runner
