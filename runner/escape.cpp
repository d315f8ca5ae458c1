#include "runner/escape.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace runner {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

bool xml_allowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

void append_visible_escape(std::string& out, char32_t c) {
  fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

std::string json_escape(std::string_view bytes) {
  const platform::ValidUtf8 valid(bytes);
  const std::string_view text = valid.view();
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t plain_from = 0;  // start of the run of bytes copied unchanged
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      default: out += fmt::format("\\u{:04x}", c);
    }
  }
  out.append(text, plain_from, std::string_view::npos);
  return out;
}

namespace {

// The text as valid UTF-8 with every character that XML 1.0 forbids shown
// as a visible escape "\u{hex}".
std::string xml_visible(std::string_view bytes) {
  const platform::ValidUtf8 valid(bytes);
  const std::string_view output = valid.view();
  std::string text;
  text.reserve(output.size());
  std::size_t plain_from = 0;  // start of the run of characters copied unchanged
  for (std::size_t at = 0; at < output.size();) {
    const auto [c, n] = platform::next_code_point(output.substr(at));
    if (!xml_allowed(c)) {
      text.append(output, plain_from, at - plain_from);
      append_visible_escape(text, c);
      plain_from = at + n;
    }
    at += n;
  }
  text.append(output, plain_from, std::string_view::npos);
  return text;
}

}  // namespace

std::string junit_cdata(std::string_view output) {
  std::string text = xml_visible(output);
  // The sections this function opens are marked with a control character,
  // which the text can no longer hold, so that removing empty sections never
  // takes a "<![CDATA[" that the output itself contained. Every "]]>" left
  // after the first step is one of ours.
  constexpr std::string_view kOpen = "\x01";
  replace_all(text, "]]>", "]]]]>\x01>");
  replace_all(text, "<?", "<]]>\x01?");
  replace_all(text, "\n", "]]>&#xA;\x01");
  // A carriage return would reach a reader as a line break of its own.
  replace_all(text, "\r", "]]>&#xD;\x01");
  replace_all(text, "\x01]]>", "");
  replace_all(text, kOpen, "<![CDATA[");
  return "<![CDATA[" + text + "]]>";
}

std::string xml_attribute(std::string_view text) {
  std::string out;
  for (const char c : xml_visible(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // A reader would turn these into spaces.
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace runner
