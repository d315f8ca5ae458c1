#include "runner/escape.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace runner {

namespace {

// The markup of a CDATA section, and the start of a processing instruction,
// which character data shows split between two sections.
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
constexpr std::string_view kInstructionOpen = "<?";

// Whether cutting `text` before `at` would split an occurrence of `word`.
bool splits(std::string_view text, std::size_t at, std::string_view word) {
  for (std::size_t back = 1; back < word.size() && back <= at; ++back) {
    if (text.substr(at - back, word.size()) == word) return true;
  }
  return false;
}

// Character data may be cut between characters, but not inside "]]>" or
// "<?", whose escapes span characters.
bool is_cdata_cut(std::string_view text, std::size_t at) {
  return platform::is_utf8_cut(text, at) && !splits(text, at, kCdataClose) && !splits(text, at, kInstructionOpen);
}

// The end of the next piece of `text`: the last cut that `may_cut` allows
// within `chunk` bytes, or, where there is none, the first one after them.
template <class MayCut>
std::size_t next_cut(std::string_view text, std::size_t chunk, MayCut may_cut) {
  if (text.size() <= chunk) return text.size();
  for (std::size_t at = chunk; at > 0; --at) {
    if (may_cut(text, at)) return at;
  }
  std::size_t at = chunk + 1;
  while (at < text.size() && !may_cut(text, at)) ++at;
  return at;
}

// Hands `text` to `piece` in consecutive non-empty pieces of about `chunk`
// bytes, cut only where `may_cut` allows, so that escaping the pieces one
// after another gives what escaping the whole gives. Nothing before a cut
// bears on the text after it, so each piece is judged from its own start.
template <class MayCut, class Piece>
void for_each_piece(std::string_view text, std::size_t chunk, MayCut may_cut, Piece piece) {
  while (!text.empty()) {
    const std::size_t cut = next_cut(text, chunk, may_cut);
    piece(text.substr(0, cut));
    text.remove_prefix(cut);
  }
}

// The JSON escape of valid UTF-8 `text`, appended to `out`.
void append_json_escaped(std::string& out, std::string_view text) {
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
      default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    }
  }
  out.append(text, plain_from, std::string_view::npos);
}

bool xml_allowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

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

// One-line XML character data, written piece by piece into `out`: CDATA
// sections, each line feed and carriage return as a character reference
// between two of them. A line break closes the open section and the next
// text opens another, so no empty section stands between two line breaks;
// the first section opens before anything is written and the last one is
// closed at the end, so an output that begins or ends with a line break
// keeps an empty section at that end.
class CdataSections {
 public:
  explicit CdataSections(std::string& out) : out_(out) { out_ += kCdataOpen; }

  // A piece of text without characters that XML forbids, cut where
  // is_cdata_cut allows.
  void write(std::string_view text) {
    std::size_t from = 0;  // start of the text not written yet
    for (std::size_t i = text.find_first_of(kSpecial); i != std::string_view::npos;
         i = text.find_first_of(kSpecial, i + 1)) {
      if (text.compare(i, kCdataClose.size(), kCdataClose) == 0) {
        // "]]" ends a section, ">" begins the next.
        content(text.substr(from, i + 2 - from));
        out_.append(kCdataClose).append(kCdataOpen);
        from = i + 2;
      } else if (text.compare(i, kInstructionOpen.size(), kInstructionOpen) == 0) {
        // "<" ends a section, "?" begins the next.
        content(text.substr(from, i + 1 - from));
        out_.append(kCdataClose).append(kCdataOpen);
        from = i + 1;
      } else if (text[i] == '\n' || text[i] == '\r') {
        // A carriage return would reach a reader as a line break of its own.
        content(text.substr(from, i - from));
        line_break(text[i] == '\n' ? "&#xA;" : "&#xD;");
        from = i + 1;
      }
    }
    content(text.substr(from));
  }

  void finish() {
    if (!open_) out_ += kCdataOpen;
    out_ += kCdataClose;
  }

 private:
  static constexpr std::string_view kSpecial = "]<\n\r";  // what may start a change of section

  void content(std::string_view text) {
    if (text.empty()) return;
    if (!open_) out_ += kCdataOpen;
    open_ = true;
    out_ += text;
  }

  void line_break(std::string_view reference) {
    if (open_) out_ += kCdataClose;
    open_ = false;
    out_ += reference;
  }

  std::string& out_;
  bool open_ = true;
};

// Collects what an escaper hands over into one text.
template <class Write>
std::string whole(std::string_view bytes, Write write) {
  std::string out;
  out.reserve(bytes.size());
  const TextSink append = [&out](std::string_view piece) { out += piece; };
  write(bytes, append, kEscapeChunk);
  return out;
}

}  // namespace

void append_visible_escape(std::string& out, char32_t c) {
  fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

void write_json_escaped(std::string_view bytes, const TextSink& sink, std::size_t chunk) {
  std::string out;
  for_each_piece(bytes, chunk, platform::is_utf8_cut, [&](std::string_view piece) {
    const platform::ValidUtf8 valid(piece);
    out.clear();
    append_json_escaped(out, valid.view());
    sink(out);
  });
}

void write_junit_cdata(std::string_view output, const TextSink& sink, std::size_t chunk) {
  std::string out;
  CdataSections sections(out);
  for_each_piece(output, chunk, is_cdata_cut, [&](std::string_view piece) {
    sections.write(xml_visible(piece));
    sink(out);
    out.clear();
  });
  sections.finish();
  sink(out);
}

void write_valid_utf8(std::string_view bytes, const TextSink& sink, std::size_t chunk) {
  for_each_piece(bytes, chunk, platform::is_utf8_cut, [&](std::string_view piece) {
    const platform::ValidUtf8 valid(piece);
    sink(valid.view());
  });
}

std::string json_escape(std::string_view bytes) { return whole(bytes, write_json_escaped); }

std::string junit_cdata(std::string_view output) { return whole(output, write_junit_cdata); }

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
