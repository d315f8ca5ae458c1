#include "contract_generated.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "contract_installs.hpp"
#include "contract_reach.hpp"
#include "contract_shapes.hpp"
#include "fixtures.hpp"
#include "handoff/handoff.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/check.hpp"
#include "runner/escape.hpp"
#include "variants.hpp"
#include "vocabulary.hpp"

namespace handoff_integration::contract {

namespace {

// ---------------------------------------------------------------------------
// Domains

// Letters of several scripts, as a name may hold them: Latin with accents,
// Greek, Cyrillic, Hebrew, CJK, and letters beyond the first plane.
const std::vector<std::string> kLettersBeyondAscii = {
    "\u00e9", "\u00fc", "\u00df", "\u00c5", "\u0107", "\u03bb", "\u03a9", "\u0436", "\u0414", "\u05d0", "\u65e5",
    "\u672c", "\uac00", "\U00010348", "\U00020000", "\U0001D49C", "\U0001D4B7",
    // Capitals of other scripts, right-to-left letters, and letters of scripts
    // whose UTF-8 takes three bytes.
    "\u00c9", "\u00dc", "\u03a3", "\u0416", "\u0628", "\u0645", "\u0531", "\u10d0", "\u1200", "\u0b85", "\u0e01",
    "\u13a0", "\u1e9e"};

// Letters beyond the first plane alone: four bytes in UTF-8, a surrogate pair in JSON's escapes.
const std::vector<std::string> kLettersBeyondThePlane = {"\U00010348", "\U00020000", "\U0001D49C",
                                                         "\U0001D4B7", "\U00010400", "\U0002A6D6"};

// Letters of three and four bytes in UTF-8 alone.
const std::vector<std::string> kWideLetters = {"\u65e5",     "\u672c",     "\uac00",     "\u10d0",    "\u1200",
                                               "\u0b85",     "\u0e01",     "\u13a0",     "\u1e9e",    "\U00010348",
                                               "\U00020000", "\U0001D49C", "\U00010400", "\U0002A6D6"};

// Characters a name may hold besides letters: symbols beyond the first plane too.
const std::vector<std::string> kOtherCharacters = {"\u00a0", "\u2019", "\u20ac", "\U0001F600", "\u00b7"};

std::string ascii_letter(Choices& c) {
  const std::uint32_t i = c.below(52, "letter");
  return std::string(1, static_cast<char>(i < 26 ? 'a' + i : 'A' + (i - 26)));
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  while (!text.empty()) {
    const auto [code, n] = platform::next_code_point(text);
    units += code >= 0x10000 ? 2 : 1;
    text.remove_prefix(n);
  }
  return units;
}

// The name of a file or directory on both systems: at most 255 bytes and 255
// UTF-16 units.
bool fits_a_file_name(const std::string& name, std::string_view more) {
  const std::string longer = name + std::string(more);
  return longer.size() <= 255 && utf16_units(longer) <= 255;
}

}  // namespace

std::string generated_id(Choices& c, bool a_file_name) {
  // One name: letters of any case and script, digits, hyphens, dots and
  // underscores anywhere (a leading hyphen too), up to 100 characters.
  const std::size_t length = c.size(1, 100, "id length");
  // ASCII; with others; beyond ASCII only; beyond the plane; letters alone, of
  // three and four bytes each (the longest ids in bytes).
  const unsigned script = c.below(5, "id letters");
  std::string id;
  for (std::size_t i = 0; i < length; ++i) {
    std::string piece;
    const std::uint32_t kind = script == 4 ? 0 : c.below(5, "id character");
    if (kind == 1) {
      piece = std::string(1, static_cast<char>('0' + c.below(10, "digit")));
    } else if (kind >= 3) {
      piece = std::string(1, "-._"[c.below(3, "separator")]);
    } else if (script == 0 || (script == 1 && kind == 0)) {
      piece = ascii_letter(c);
    } else {
      piece = c.one_of(script == 2   ? kLettersBeyondAscii
                       : script == 3 ? kLettersBeyondThePlane
                                     : kWideLetters,
                       "letter");
    }
    if (a_file_name && !fits_a_file_name(id, piece)) break;
    id += piece;
  }
  // "." and ".." name no directory of their own, and on Windows a name
  // cannot end with a dot (the system strips it); elsewhere an id may end
  // with dots as any name may, an edge a reader that trims it loses.
  if (platform::kIsWindows) {
    while (!id.empty() && id.back() == '.') id.back() = '_';
  } else if (id == "." || id == "..") {
    id.back() = '_';
  }
  return id;
}

std::string generated_name(Choices& c, bool any_bytes, unsigned kind) {
  // A directory name with blanks, quotes, '$', letters outside ASCII and
  // beyond the first plane; on POSIX bytes that are not UTF-8 at all.
  static const std::vector<std::string> odd = {" ", "'", "$", "-", "_", ".", "(", ")", "&", "!", "#", "%",
                                               "+", ",", ";", "=", "@", "[", "]", "^", "{", "}", "~", "`"};
  static const std::vector<std::string> posix_only = {"\"", "\\", "*", "?", "<", ">", "|", ":"};
  const std::size_t length = c.size(1, 40, "name length");
  std::string name;
  for (std::size_t i = 0; i < length; ++i) {
    std::string piece;
    switch ((kind < 4 || kind == 5) && i % 2 == 0 ? kind : c.below(any_bytes ? 5 : 4, "name character")) {
      case 0: piece = ascii_letter(c); break;
      case 1: piece = c.one_of(odd, "odd character"); break;
      case 2:
        piece = c.sometimes(20, "a symbol") ? c.one_of(kOtherCharacters, "symbol")
                                            : c.one_of(kLettersBeyondAscii, "letter");
        break;
      case 3: piece = platform::kIsWindows ? ascii_letter(c) : c.one_of(posix_only, "character"); break;
      case 4: piece = std::string(1, static_cast<char>(0x80 + c.below(0x7F, "byte"))); break;
      case 5: piece = c.one_of(kLettersBeyondThePlane, "letter"); break;
      default: piece = ascii_letter(c); break;
    }
    if (!fits_a_file_name(name, piece)) break;
    name += piece;
  }
  // The last place is an edge of its own: a reader that trims a path's text
  // loses a blank or a dot there. Windows strips both from the end of a
  // name, so there a name never ends with either; nor is it "." or "..".
  if (!platform::kIsWindows && c.sometimes(15, "a blank or a dot at the end")) {
    const std::string last = c.below(2, "blank or dot") == 0 ? " " : ".";
    if (fits_a_file_name(name, last)) name += last;
  }
  const bool stripped = platform::kIsWindows && !name.empty() && (name.back() == '.' || name.back() == ' ');
  if (name.empty() || name == "." || name == ".." || stripped) name += 'n';
  if (name.front() == '-') name.insert(0, "n");
  return name;
}

namespace {

// ---------------------------------------------------------------------------
// The manifest, however written

struct Json;
using Member = std::pair<std::string, std::shared_ptr<Json>>;
struct Json {
  enum class Kind { object, array, text, raw } kind = Kind::raw;
  std::vector<Member> members;  // object
  std::vector<std::shared_ptr<Json>> items;
  std::string text;  // text (UTF-8) or raw JSON
};
using JsonPtr = std::shared_ptr<Json>;

JsonPtr object(std::vector<Member> members) {
  auto j = std::make_shared<Json>();
  j->kind = Json::Kind::object;
  j->members = std::move(members);
  return j;
}
JsonPtr array(std::vector<JsonPtr> items) {
  auto j = std::make_shared<Json>();
  j->kind = Json::Kind::array;
  j->items = std::move(items);
  return j;
}
JsonPtr text(std::string t) {
  auto j = std::make_shared<Json>();
  j->kind = Json::Kind::text;
  j->text = std::move(t);
  return j;
}
JsonPtr raw(std::string t) {
  auto j = std::make_shared<Json>();
  j->text = std::move(t);
  return j;
}

// How a text is written: plain, with \u escapes for what is not ASCII, with
// every character escaped, and '/' written "\/" or not.
struct Style {
  unsigned blanks = 0;   // 0 none, 1 spaces and line ends, 2 tabs and CR LF, 3 odd amounts
  unsigned escapes = 0;  // 0 plain, 1 beyond ASCII, 2 every character
  bool slash = false;
  bool upper_hex = false;
  bool short_escapes = false;  // \n and its kind, not \u000a
};

void append_escape(std::string& out, unsigned unit, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

std::string quoted(std::string_view value, const Style& style) {
  std::string out = "\"";
  out.reserve(value.size() * (style.escapes == 2 ? 6 : 1) + 2);
  std::string_view rest = value;
  while (!rest.empty()) {
    const auto [code, n] = platform::next_code_point(rest);
    const bool escape = style.escapes == 2 || (style.escapes == 1 && code >= 0x80);
    if (code == U'"' || code == U'\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == U'/' && style.slash) {
      out += "\\/";
    } else if (code < 0x20 && style.short_escapes &&
               std::string_view("\b\f\n\r\t").find(static_cast<char>(code)) != std::string_view::npos) {
      out += '\\';
      out += "bfnrt"[std::string_view("\b\f\n\r\t").find(static_cast<char>(code))];
    } else if (code < 0x20 || (escape && code < 0x10000)) {
      append_escape(out, static_cast<unsigned>(code), style.upper_hex);
    } else if (escape) {
      const char32_t v = code - 0x10000;
      append_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)), style.upper_hex);
      append_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)), style.upper_hex);
    } else {
      out.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  return out + "\"";
}

std::string blank(const Style& style, unsigned depth, bool line) {
  switch (style.blanks) {
    case 1: return line ? "\n" + std::string(depth * 2, ' ') : " ";
    case 2: return line ? "\r\n" + std::string(depth, '\t') : "\t";
    case 3: return line ? std::string(depth % 3 + 1, ' ') + "\n\n" : "  ";
    default: return "";
  }
}

// Appends `j` as `style` writes it to `out`.
void render_into(std::string& out, const Json& j, const Style& style, unsigned depth) {
  switch (j.kind) {
    case Json::Kind::text: out += quoted(j.text, style); return;
    case Json::Kind::raw: out += j.text; return;
    case Json::Kind::object:
      out += '{';
      for (std::size_t i = 0; i < j.members.size(); ++i) {
        out += (i ? "," : "") + blank(style, depth + 1, true) + quoted(j.members[i].first, style) +
               blank(style, depth, false) + ":" + blank(style, depth, false);
        render_into(out, *j.members[i].second, style, depth + 1);
      }
      out += blank(style, depth, !j.members.empty()) + "}";
      return;
    case Json::Kind::array:
      out += '[';
      for (std::size_t i = 0; i < j.items.size(); ++i) {
        out += (i ? "," : "") + blank(style, depth + 1, true);
        render_into(out, *j.items[i], style, depth + 1);
      }
      out += blank(style, depth, !j.items.empty()) + "]";
      return;
  }
}

std::string render(const Json& j, const Style& style, unsigned depth) {
  std::string out;
  render_into(out, j, style, depth);
  return out;
}

// A text of any characters JSON allows: quotes, backslashes (at its end
// too), slashes, control characters, letters beyond ASCII and beyond the
// first plane, and the empty text.
std::string generated_json_text(Choices& c) {
  static const std::vector<std::string> pieces = {"\"", "\\", "/",    "\\\\", "\\\"", "\n",   "\r",    "\t",
                                                  "\b", "\f", "\x01", "\x1f", "\x7f", "C:\\", "\\u00", " "};
  const std::size_t length = c.size(0, 40, "text length");
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    switch (c.below(4, "text character")) {
      case 0: out += ascii_letter(c); break;
      case 1: out += c.one_of(pieces, "text piece"); break;
      case 2: out += c.one_of(kLettersBeyondAscii, "letter"); break;
      default: out += c.one_of(kLettersBeyondThePlane, "letter"); break;
    }
  }
  if (c.sometimes(25, "an escape at its end"))
    out += c.one_of(std::vector<std::string>{"\\", "\"", "\\\\", "\n"}, "end");
  return out;
}

// A number as JSON writes one: a sign, whole digits (0 alone or not
// starting with 0), a fraction, an exponent with 'e' or 'E' and a sign.
std::string generated_number(Choices& c) {
  std::string n = c.sometimes(30, "negative") ? "-" : "";
  // Within the range of a double: how far beyond it a reader goes is its own.
  const std::size_t digits = c.sometimes(10, "many digits") ? c.size(20, 100, "digits") : c.size(1, 4, "digits");
  n += digits == 1 ? std::string(1, static_cast<char>('0' + c.below(10, "digit"))) : "";
  for (std::size_t i = 0; digits > 1 && i < digits; ++i) {
    n += static_cast<char>((i == 0 ? '1' : '0') + c.below(i == 0 ? 9 : 10, "digit"));
  }
  if (c.sometimes(40, "a fraction")) n += "." + std::string(c.size(1, 6, "fraction"), '7');
  if (c.sometimes(40, "an exponent")) {
    n += c.below(2, "e") == 0 ? "e" : "E";
    n += c.one_of(std::vector<std::string>{"", "+", "-"}, "exponent sign");
    n += std::to_string(c.size(0, 200, "exponent"));
  }
  return n;
}

// A value of any JSON type that means nothing to the tool, nested up to
// `depth` levels of lists and objects (and sometimes 200 deep).
JsonPtr other_value(Choices& c, unsigned depth = 2) {
  if (c.sometimes(8, "the words the tool looks for")) {
    return text(c.below(2, "which") == 0 ? "\"zarn@mokett\": [{\"installPath\": \"/opt/other\"}]" : "installPath");
  }
  switch (c.below(depth == 0 ? 4 : 6, "other value")) {
    case 0: return raw(generated_number(c));
    case 1: return text(generated_json_text(c));
    case 2: return raw(c.one_of(std::vector<std::string>{"null", "true", "false"}, "literal"));
    case 3: {
      if (!c.sometimes(15, "deep nesting")) return raw(c.one_of(std::vector<std::string>{"[]", "{}", "\"\""}, "empty"));
      const std::size_t levels = c.size(1, 200, "depth");
      const bool lists = c.below(2, "lists or objects") == 0;
      std::string out;
      for (std::size_t i = 0; i < levels; ++i) out += lists ? "[" : "{\"a\":";
      out += "1";
      for (std::size_t i = 0; i < levels; ++i) out += lists ? "]" : "}";
      return raw(out);
    }
    case 4: {
      std::vector<JsonPtr> items;
      const std::size_t n = c.size(0, 4, "list items");
      for (std::size_t i = 0; i < n; ++i) items.push_back(other_value(c, depth - 1));
      return array(std::move(items));
    }
    default: {
      std::vector<Member> members;
      const std::size_t n = c.size(0, 4, "object members");
      for (std::size_t i = 0; i < n; ++i) members.emplace_back(generated_json_text(c), other_value(c, depth - 1));
      return object(std::move(members));
    }
  }
}

// Inserts `extra` at a drawn place of `members`, the first and the last
// place more often than the others.
void insert_anywhere(std::vector<Member>& members, Member extra, Choices& c) {
  const std::size_t at = c.size(0, members.size(), "place of a member");
  members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), std::move(extra));
}

// Keys a record or the top level may also hold, as a host writes them, with
// values of any type: none of them is read.
const std::vector<std::string> kHostKeys = {"version",      "scope",   "installedAt", "lastUpdated",
                                            "gitCommitSha", "isLocal", "projectPath", "enabled",
                                            "source",       "plugins", "zarn@mokett"};

Member host_member(Choices& c, std::size_t i) {
  if (!c.sometimes(50, "a host's key")) return {fmt::format("m{}", i), other_value(c)};
  const std::string& key = c.one_of(kHostKeys, "key");
  if (key == "scope" && c.sometimes(50, "a scope word")) {
    return {key, text(c.one_of(std::vector<std::string>{"project", "local", "managed", "user", ""}, "scope"))};
  }
  return {key, other_value(c)};
}

// How large a manifest is drawn: how many other plugins, and a long text
// of that many bytes somewhere in it (none: 0). Size is no limit: up to
// twenty thousand plugins and texts of several MiB.
struct Bulk {
  std::size_t others = 0;
  std::size_t padding = 0;
};

// `bulky` false: a few other plugins at most (a rule whose worlds need not
// read megabytes to find what another rule finds that way).
Bulk drawn_bulk(Choices& c, bool bulky) {
  Bulk bulk;
  if (!bulky) {
    bulk.others = c.size(0, 5, "other plugins");
    return bulk;
  }
  bulk.others = c.sometimes(8, "thousands of plugins")
                    ? c.one_of(std::vector<std::size_t>{2000, 5000, 20000}, "how many thousands")
                    : c.size(0, 5, "other plugins");
  if (c.sometimes(8, "a long text")) {
    bulk.padding = c.one_of(std::vector<std::size_t>{64 * 1024, 256 * 1024, 1536 * 1024}, "how long");
  }
  return bulk;
}

// A manifest whose install path is `dir`, written in a drawn way; `decoy`
// (when not empty) is named where only a wrong reading looks.
// Drawn with `write` false, it only makes its choices and tells them.
std::string naming_manifest(Choices& c, const std::string& dir, const std::string& decoy,
                            std::vector<std::string>& told, unsigned escapes, bool bulky, bool write = true,
                            bool every_host_key = false) {
  Style style;
  style.blanks = c.below(4, "blanks");
  style.escapes = escapes;
  style.slash = c.sometimes(30, "escaped slashes");
  style.upper_hex = c.sometimes(50, "upper-case hex");
  style.short_escapes = c.sometimes(50, "short escapes");
  const Bulk bulk = drawn_bulk(c, bulky);
  std::vector<Member> record = {{"installPath", text(dir)}};
  const std::size_t record_extras = c.size(0, 4, "record members");
  for (std::size_t i = 0; i < record_extras; ++i) insert_anywhere(record, host_member(c, i), c);
  if (every_host_key) {
    // The record as a host writes it: each of its own keys, anywhere, with
    // any value (its scope at times a word of the host's).
    for (const std::string& key : kHostKeys) {
      const bool word = key == "scope" && c.sometimes(70, "a scope word");
      static const std::vector<std::string> scopes = {"project", "local", "managed", "user", ""};
      insert_anywhere(record, {key, word ? text(c.one_of(scopes, "scope")) : other_value(c)}, c);
    }
    told.push_back("the record holds every key a host writes");
  }
  // Where the long text goes: the tool's record, another plugin's, or the top level.
  const std::uint32_t padded = bulk.padding ? c.below(3, "where the long text is") : 3;
  // Long texts are written as they are, whatever the escaping: megabytes of
  // escapes would cost more than they find.
  const auto long_text = [&bulk](char letter) { return raw("\"" + std::string(bulk.padding, letter) + "\""); };
  if (padded == 0) insert_anywhere(record, {"note", long_text('n')}, c);
  std::vector<JsonPtr> records = {object(record)};
  const std::size_t later = c.size(0, 3, "later records");
  for (std::size_t i = 0; i < later; ++i) {
    records.push_back(object({{"installPath", text(decoy.empty() ? "/elsewhere" : decoy)}, {"version", text("9")}}));
  }
  std::vector<Member> plugins = {{"zarn@mokett", array(records)}};
  // The other plugins stand before or after the tool's, or on both sides.
  const std::size_t before = bulk.others == 0 ? 0 : c.size(0, bulk.others, "plugins before the tool's");
  for (std::size_t i = 0; i < bulk.others; ++i) {
    const std::string path = decoy.empty() || c.below(2, "other plugin's path") == 0 ? "/opt/other" : decoy;
    JsonPtr value = array({object({{"installPath", text(path)}})});
    Member member{fmt::format("plugin-{}@market", i), value};
    if (i < before) {
      plugins.insert(plugins.end() - 1, std::move(member));
    } else {
      plugins.push_back(std::move(member));
    }
  }
  if (padded == 1) plugins.push_back({"padding@market", array({object({{"note", long_text('p')}})})});
  std::vector<Member> top = {{"plugins", object(plugins)}};
  switch (c.below(5, "version")) {
    case 0: top.insert(top.begin(), {"version", raw("2")}); break;
    case 1: break;
    case 2: top.push_back({"version", raw("1")}); break;
    case 3: top.push_back({"version", raw(std::to_string(c.size(0, 1000, "version")))}); break;
    default: top.push_back({"version", other_value(c)}); break;
  }
  const std::size_t top_extras = c.size(0, 3, "top members");
  for (std::size_t i = 0; i < top_extras; ++i) insert_anywhere(top, {fmt::format("t{}", i), other_value(c)}, c);
  if (padded == 2) insert_anywhere(top, {"padding", long_text('t')}, c);
  const bool around = c.sometimes(30, "blanks around");
  told.push_back(fmt::format("manifest: blanks {}, escapes {}{}, {} later records, {} other plugins ({} before){}",
                             style.blanks, style.escapes, style.slash ? " and \\/" : "", later, bulk.others, before,
                             bulk.padding ? fmt::format(", a text of {} bytes", bulk.padding) : ""));
  if (!write) return {};
  std::string out = render(*object(top), style, 0);
  return around ? blank(style, 0, true) + " " + out + "\n\t " : out;
}

// A key that is not `key` however it is written: one letter in the other
// case, a blank or a tab before or after it, a letter left out or added.
std::string near_key(const std::string& key, Choices& c) {
  std::string near = key;
  switch (c.below(4, "how the key differs")) {
    case 0: {
      std::size_t at = c.below(static_cast<std::uint32_t>(near.size()), "letter");
      while (!((near[at] >= 'a' && near[at] <= 'z') || (near[at] >= 'A' && near[at] <= 'Z')))
        at = (at + 1) % near.size();
      near[at] = static_cast<char>(near[at] ^ 0x20);
      break;
    }
    case 1: near = c.below(2, "where") == 0 ? " " + near : near + (c.below(2, "blank") == 0 ? " " : "\t"); break;
    case 2: near.erase(c.below(static_cast<std::uint32_t>(near.size()), "letter left out"), 1); break;
    default: near.insert(c.below(static_cast<std::uint32_t>(near.size() + 1), "place"), "s"); break;
  }
  return near;
}

// A value of any type but `kind` (0 text, 1 object, 2 array).
JsonPtr other_type(unsigned kind, const JsonPtr& inner, Choices& c) {
  std::vector<JsonPtr> options = {raw("null"), raw("7"), raw("true")};
  if (kind != 0) options.push_back(text("/opt/elsewhere"));
  if (kind != 1 && inner) options.push_back(object({{"path", inner}}));
  if (kind != 2 && inner) options.push_back(array({inner}));
  if (kind != 2) options.push_back(array({}));
  return c.one_of(options, "other type");
}

// The places in a JSON text `out` that hold one of `chars` outside every text.
std::vector<std::size_t> structural_places(const std::string& out, std::string_view chars) {
  std::vector<std::size_t> places;
  bool in_text = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char ch = out[i];
    if (in_text) {
      if (ch == '\\') {
        ++i;
      } else if (ch == '"') {
        in_text = false;
      }
    } else if (ch == '"') {
      in_text = true;
    } else if (chars.find(ch) != std::string_view::npos) {
      places.push_back(i);
    }
  }
  return places;
}

// One of `places` (not empty), the first and the last more often.
std::size_t one_place(const std::vector<std::size_t>& places, Choices& c, std::string_view what) {
  return places[c.size(0, places.size() - 1, what)];
}

// The ways a manifest that would name a copy names none: the first nine and
// the record one level off change its tree, the others its text.
constexpr unsigned kTreeChanges = 10;

// A manifest that gives no install path, drawn: a tree that would name
// `decoy` (where a copy lies) in every other way, with one thing that the
// contract says gives none: a key not matched byte for byte, a value of
// another type at any level, a first record that is not one, the record one
// level off, or a text that is not one JSON document (its fault at any place).
// `ways`: the changes it draws from, [first, first + count).
struct Ways {
  unsigned first = 0;
  unsigned count = 1;
};

std::string absent_manifest(Choices& c, const std::string& decoy, std::vector<std::string>& told, Ways ways) {
  Style style;
  style.blanks = c.below(4, "blanks");
  style.escapes = c.below(3, "escapes");
  std::string plugin_key = "zarn@mokett", plugins_key = "plugins", path_key = "installPath";
  JsonPtr path = text(decoy);
  JsonPtr first;
  std::vector<JsonPtr> later = {object({{"installPath", text(decoy)}})};
  JsonPtr records_value;
  JsonPtr plugins_value;
  bool top_other = false;
  unsigned off_level = 0;
  std::string how;
  const unsigned change = ways.first + c.below(ways.count, "how it names none");
  switch (change) {
    case 0:
      plugin_key = near_key(plugin_key, c);
      how = fmt::format("the plugin key '{}'", plugin_key);
      break;
    case 1:
      plugins_key = near_key(plugins_key, c);
      how = fmt::format("'{}' for plugins", plugins_key);
      break;
    case 2:
      path_key = near_key(path_key, c);
      how = fmt::format("'{}' for installPath", path_key);
      break;
    case 3:
      path = other_type(0, path, c);
      how = "installPath of another type";
      break;
    case 4:
      first = other_type(1, object({{"installPath", text(decoy)}}), c);
      how = "a first record of another type";
      break;
    case 5:
      records_value = other_type(2, object({{"installPath", text(decoy)}}), c);
      how = "zarn@mokett of another type";
      break;
    case 6:
      records_value = array({});
      how = "no records";
      break;
    case 7:
      plugins_value = other_type(1, nullptr, c);
      how = "plugins of another type";
      break;
    case 8:
      top_other = true;
      how = "a top level of another type";
      break;
    case 9:
      off_level = 1 + c.below(4, "which level");
      how = std::vector<std::string>{"", "zarn@mokett one object deeper in plugins", "zarn@mokett at the top level",
                                     "installPath one object deeper in the record",
                                     "the record directly in plugins"}[off_level];
      break;
    default: break;  // the text is changed below
  }
  std::vector<Member> record = {{path_key, path}};
  const std::size_t extras = c.size(0, 3, "record members");
  for (std::size_t i = 0; i < extras; ++i) insert_anywhere(record, host_member(c, i), c);
  if (off_level == 3) record = {{"source", object(record)}};
  std::vector<JsonPtr> records = {first ? first : object(record)};
  records.insert(records.end(), later.begin(), later.end());
  JsonPtr tool_plugin = records_value ? records_value : array(records);
  std::vector<Member> plugins;
  if (off_level == 1) {
    plugins.push_back({"group", object({{plugin_key, tool_plugin}})});
  } else if (off_level == 4) {
    plugins = record;
  } else if (off_level != 2) {
    plugins.push_back({plugin_key, tool_plugin});
  }
  const std::size_t others = c.size(0, 3, "other plugins");
  for (std::size_t i = 0; i < others; ++i) {
    insert_anywhere(plugins, {fmt::format("other-{}@market", i), array({object({{"installPath", text(decoy)}})})}, c);
  }
  std::vector<Member> top_members = {{"version", raw("2")},
                                     {plugins_key, plugins_value ? plugins_value : object(plugins)}};
  if (off_level == 2) insert_anywhere(top_members, {plugin_key, tool_plugin}, c);
  JsonPtr top = object(top_members);
  if (top_other) top = c.below(2, "which") == 0 ? array({top}) : text("{\"plugins\":{}}");
  std::string out = render(*top, style, 0);
  const auto gap = [&c] { return c.one_of(std::vector<std::string>{"", " ", "\n", "\t "}, "blank beside it"); };
  switch (change) {
    case kTreeChanges:
      out.resize(c.size(0, out.size() - 1, "cut at"));
      how = fmt::format("cut short at byte {}", out.size());
      break;
    case kTreeChanges + 1: {
      // A second document, a word, a NUL and what follows it, the old end-of-file byte.
      static const std::vector<std::string> after = {"{\"plugins\":{}}", "x", std::string("\0{}", 3), "\x1a", "\"\""};
      const std::string& more = c.one_of(after, "after");
      out += gap() + more;
      how = fmt::format("more after it: '{}'", runner::json_escape(more));
      break;
    }
    case kTreeChanges + 2: {
      const std::size_t at = one_place(structural_places(out, "]"), c, "which list");
      out.insert(at, "," + gap());
      how = fmt::format("a trailing comma in the list ending at byte {}", at);
      break;
    }
    case kTreeChanges + 3: {
      const std::size_t at = one_place(structural_places(out, "}"), c, "which object");
      out.insert(at, "," + gap());
      how = fmt::format("a trailing comma in the object ending at byte {}", at);
      break;
    }
    case kTreeChanges + 4: {
      const std::size_t at = one_place(structural_places(out, "{[,:"), c, "after which token") + 1;
      static const std::vector<std::string> comments = {"/* note */", "// note\n", "/**/", "# note\n"};
      out.insert(at, gap() + c.one_of(comments, "comment") + gap());
      how = fmt::format("a comment at byte {}", at);
      break;
    }
    case kTreeChanges + 5:
      for (char& ch : out) ch = ch == '"' ? '\'' : ch;
      how = "single quotes";
      break;
    case kTreeChanges + 6:
      out = c.one_of(std::vector<std::string>{"", " ", "\n", "\xef\xbb\xbf", "\t\r\n"}, "empty text");
      how = "an empty text";
      break;
    case kTreeChanges + 7:
    case kTreeChanges + 8: {
      // A value that JSON does not write, as a new first member of any
      // object that has members (or first item of any list that has items).
      // Numbers as C reads them (change 17), or words of other languages,
      // texts with what JSON escapes written raw or escaped wrongly, lists
      // and objects of other grammars (change 18, a group first, so that
      // every walk meets each).
      static const std::vector<std::vector<std::string>> groups = {
          {"+2", ".5", "0x2", "1.", "01", "Infinity", "NaN", "-.5", "+.5e1"},
          {"True", "NULL", "nul", "undefined", "x", "'x'", "1e", "-"},
          {"\"\\x41\"", "\"\\u12\"", "\"a\tb\"", "\"a\nb\"", "\"\\\""},
          {"[1 2]", "{\"a\"}", "{1:2}", "1_000"}};
      const std::vector<std::string>& tokens =
          change == kTreeChanges + 7 ? groups[0] : groups[1 + c.below(3, "kind of value")];
      const std::string& token = c.one_of(tokens, "token");
      std::vector<std::size_t> places;
      for (const std::size_t at : structural_places(out, "{[")) {
        const std::size_t next = out.find_first_not_of(" \t\r\n", at + 1);
        if (next != std::string::npos && out[next] != '}' && out[next] != ']') places.push_back(at);
      }
      const std::size_t at = one_place(places, c, "where the value goes");
      out.insert(at + 1, out[at] == '{' ? "\"bad\":" + token + "," : token + ",");
      how = fmt::format("the value {} at byte {}", token, at + 1);
      break;
    }
    default: break;
  }
  told.push_back(fmt::format("manifest naming a copy, but {}", how));
  return out;
}

// ---------------------------------------------------------------------------
// Axes shared by several rules

ManifestShape fixed_text(std::string text) {
  return [text = std::move(text)](const Places&) { return std::optional(text); };
}

// The manifest naming the install directory, drawn now (the places are known
// only when the world is made, so the drawing is replayed there).
// The install directory written in the way `spelling` names (0: as it is),
// and on Windows with forward slashes when `forward`; it still names it.
std::string spelt_path(const Places& places, std::uint32_t spelling, bool forward) {
  const fs::path& dir = places.install_dir;
  const std::string sep(1, platform::kPathSeparator);
  const std::string text = path_text(dir);
  const std::string parent = path_text(dir.parent_path());
  const std::string name = path_text(dir.filename());
  std::string spelt = text;
  switch (spelling) {
    case 1: spelt = text + sep; break;
    case 2: spelt = parent + sep + "." + sep + name; break;
    case 3: spelt = parent + sep + sep + name; break;
    case 4: spelt = text + sep + ".." + sep + name; break;
    case 5: {
      // A '..' after a link: taken from where the link leads, not by the text.
      make_symlink(dir, places.scratch / "install-link");
      spelt = path_text(places.scratch / "install-link") + sep + ".." + sep + name;
      break;
    }
    // Windows names: the same name in other letter case, in its short form, with the prefix \\?\.
    case 6: spelt = upper_case(dir); break;
    case 7: spelt = path_text(platform::short_form(dir).value_or(dir)); break;
    // The prefix takes the path as it is: every separator must be Windows' own.
    case 8: spelt = R"(\\?\)" + path_text(fs::path(dir).make_preferred()); break;
    default: break;
  }
  if (forward) std::replace(spelt.begin(), spelt.end(), '\\', '/');
  return spelt;
}

// The spellings spelt_path may take here.
const std::vector<std::uint32_t>& install_path_spellings() {
  static const std::vector<std::uint32_t> spellings = [] {
    std::vector<std::uint32_t> all = {0, 1, 2, 3, 4};
    if (symlinks_allowed()) all.push_back(5);
    if (platform::kIsWindows) all.insert(all.end(), {6, 7, 8});
    return all;
  }();
  return spellings;
}

// What writes a drawn manifest: from the choices, for the world's places
// (none: only make the choices and tell them).
using ManifestDraw = std::function<std::string(Choices&, const Places*, std::vector<std::string>& told)>;

// The manifest `draw` writes, its choices made now (the places are known only
// when the world is made, so its drawing is replayed there).
ManifestShape drawn_manifest(Choices& c, std::vector<std::string>& told, ManifestDraw draw) {
  const std::size_t from = c.made().size();
  (void)draw(c, nullptr, told);
  const std::vector<std::uint32_t> all = c.values();
  std::vector<std::uint32_t> drawn(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  return [drawn = std::move(drawn), draw = std::move(draw)](const Places& places) {
    Choices again(drawn);
    std::vector<std::string> ignored;
    return std::optional(draw(again, &places, ignored));
  };
}

AxisClass generated_naming_manifest(unsigned escapes, bool bulky) {
  static const char* const names[] = {"written in a drawn way", "written in a drawn way, escaped beyond ASCII",
                                      "written in a drawn way, every character escaped"};
  return {names[escapes], Where::everywhere, [escapes, bulky](Setup& s, Choices& c, std::vector<std::string>& told) {
            // Every other manifest written in the plain way holds in its
            // record every key a host writes (a choice of two, which a walk
            // deals out in turn).
            const bool every_host_key = escapes == 0 && c.below(2, "every key a host writes") == 1;
            // However the path is written: as it is, with a trailing
            // separator, a '.' piece, a doubled separator, a '..' piece
            // (after a link too), and on Windows in other letter case, in its
            // short form, with the prefix \\?\ or with forward slashes.
            const std::uint32_t spelling = c.one_of(install_path_spellings(), "how the path is written");
            // The prefix \\?\ takes no forward slashes.
            const bool forward = platform::kIsWindows && spelling != 8 && c.sometimes(40, "forward slashes");
            if (spelling != 0) told.push_back(fmt::format("install path spelt in way {}", spelling));
            if (forward) told.push_back("install path written with forward slashes");
            s.decoy = true;
            s.manifest = drawn_manifest(c, told, [=](Choices& d, const Places* places, auto& said) {
              if (!places) return naming_manifest(d, "/install", "/decoy", said, escapes, bulky, false, every_host_key);
              return naming_manifest(d, spelt_path(*places, spelling, forward), path_text(places->decoy_dir), said,
                                     escapes, bulky, true, every_host_key);
            });
          }};
}

// A manifest that names none, drawn (changed in its tree or in its text):
// drawn here to tell and fix the choices, replayed for the real places.
AxisClass drawn_absent_manifest(std::string name, Ways ways) {
  return {std::move(name), Where::everywhere, [ways](Setup& s, Choices& c, std::vector<std::string>& told) {
            s.decoy = true;
            s.manifest = drawn_manifest(c, told, [ways](Choices& d, const Places* places, auto& said) {
              return absent_manifest(d, places ? path_text(places->decoy_dir) : "/decoy", said, ways);
            });
          }};
}

// The ways a manifest names none, each a class of its own, so that the
// covering rows meet each of them with every class of the other axes.
std::vector<AxisClass> drawn_absent_manifests() {
  return {drawn_absent_manifest("a drawn manifest with a key not matched byte for byte", {0, 3}),
          drawn_absent_manifest("a drawn manifest with a value of another type or no records", {3, 6}),
          drawn_absent_manifest("a drawn manifest with the record one level off", {9, 1}),
          drawn_absent_manifest("a drawn manifest cut short", {kTreeChanges, 1}),
          drawn_absent_manifest("a drawn manifest followed by more", {kTreeChanges + 1, 1}),
          drawn_absent_manifest("a drawn manifest with a trailing comma", {kTreeChanges + 2, 2}),
          drawn_absent_manifest("a drawn manifest with a comment", {kTreeChanges + 4, 1}),
          drawn_absent_manifest("a drawn manifest single-quoted or empty", {kTreeChanges + 5, 2}),
          drawn_absent_manifest("a drawn manifest with a number JSON does not write", {kTreeChanges + 7, 1}),
          drawn_absent_manifest("a drawn manifest with another value JSON does not write", {kTreeChanges + 8, 1})};
}

// `bulky`: manifests of any size (the trampoline's; the other rules that
// need a hand-over pending read the same manifests, smaller).
Axis manifest_axis(bool bulky = false) {
  Axis axis{"manifest", {{"the plain one", Where::everywhere, [](Setup&, Choices&, auto&) {}}}};
  for (unsigned escapes = 0; escapes < 3; ++escapes) {
    axis.classes.push_back(generated_naming_manifest(escapes, bulky));
  }
  axis.classes.push_back({"a listed shape", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
                            static const std::vector<NamedShape> shapes = naming_shapes();
                            const NamedShape& chosen = c.one_of(shapes, "shape");
                            s.manifest = chosen.shape;
                            s.decoy = s.decoy || chosen.decoy;
                            told.push_back(fmt::format("manifest: {}", chosen.name));
                          }});
  return axis;
}

Axis home_axis() {
  return {"home",
          {{"plain", Where::everywhere, [](Setup&, Choices&, auto&) {}},
           {"a drawn name", Where::everywhere,
            [](Setup& s, Choices& c, auto& told) {
              s.home_dir = generated_name(c, false);
              told.push_back(fmt::format("home: '{}'", platform::to_valid_utf8(s.home_dir)));
            }},
           {"a drawn name of any bytes", Where::posix,
            [](Setup& s, Choices& c, auto& told) {
              s.home_dir = generated_name(c, true);
              told.push_back(fmt::format("home: '{}' (not UTF-8)", platform::to_valid_utf8(s.home_dir)));
            }},
           {"a link to the home", Where::symlinks, [](Setup& s, Choices& c, auto& told) {
              s.home_link = c.below(2, "which link") == 0 ? HomeLink::home : HomeLink::parent;
              told.push_back(s.home_link == HomeLink::home ? "home: a link to it" : "home: below a linked directory");
            }}}};
}

Axis start_axis() {
  Axis axis{"start", {{"by its path", Where::everywhere, [](Setup&, Choices&, auto&) {}}}};
  axis.classes.push_back({"another way", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
                            static const std::vector<NamedReach> ways = reaches();
                            const std::uint32_t n = static_cast<std::uint32_t>(ways.size() + 2);
                            const std::uint32_t way = c.below(n, "way of starting");
                            if (way < ways.size()) {
                              s.reach = ways[way].reach;
                              told.push_back(std::string(ways[way].name));
                            } else if (way == ways.size()) {
                              s.by_name = true;
                              told.push_back("started by its bare name through PATH");
                            } else {
                              s.in_a_project = true;
                              told.push_back("started in a directory with host files of its own");
                            }
                          }});
  return axis;
}

Axis host_links_axis() {
  return {"host files",
          {{"as written", Where::everywhere, [](Setup&, Choices&, auto&) {}},
           {"a link among them", Where::symlinks, [](Setup& s, Choices& c, auto& told) {
              static const std::vector<fs::path> entries = {manifest_file(), plugins_dir(), host_dir()};
              const fs::path& entry = c.one_of(entries, "linked entry");
              s.relink = linked_host_entry(entry);
              told.push_back(fmt::format("host files: {} is a link", entry.generic_string()));
            }}}};
}

Axis pending_install_axis() {
  return {"install",
          {{"the copy", Where::everywhere, [](Setup&, Choices&, auto&) {}},
           {"a drawn directory name of odd ASCII", Where::everywhere,
            [](Setup& s, Choices& c, auto& told) {
              s.install_dir = generated_name(c, false, 1);
              told.push_back(fmt::format("install directory: '{}'", s.install_dir));
            }},
           {"a drawn directory name beyond ASCII", Where::everywhere,
            [](Setup& s, Choices& c, auto& told) {
              s.install_dir = generated_name(c, false, 2);
              told.push_back(fmt::format("install directory: '{}'", s.install_dir));
            }},
           {"a drawn directory name beyond the first plane", Where::everywhere,
            [](Setup& s, Choices& c, auto& told) {
              s.install_dir = generated_name(c, false, 5);
              told.push_back(fmt::format("install directory: '{}'", s.install_dir));
            }},
           {"a long install path", Where::everywhere,
            [](Setup& s, Choices& c, auto& told) {
              // Directories in directories until the path is long: past a
              // buffer of 255 or 1024 bytes and toward the system's limit on
              // POSIX, just within MAX_PATH on Windows. Each name is long as
              // well, up to the 255 bytes a name may have: a dozen
              // directories reach 3000 bytes, where short names took a
              // hundred, each of which costs its making and its removal.
              const std::size_t target = platform::kIsWindows ? c.size(150, 200, "install path length")
                                                              : c.size(256, 3000, "install path length");
              std::string dir;
              std::size_t depth = 0;
              while (dir.size() < target) {
                std::string name = generated_name(c, false, static_cast<unsigned>(c.below(3, "name kind")));
                const std::size_t name_length = c.size(160, 250, "directory name length");
                for (const std::string drawn = name; name.size() < name_length;) name += drawn;
                if (name.size() > name_length) name.resize(name_length);
                // On Windows the path stays within the length drawn, so that with
                // the temporary directory before it the copy is within MAX_PATH.
                const std::size_t room = target + (platform::kIsWindows ? 0 : 40);
                const std::size_t used = dir.empty() ? 0 : dir.size() + 1;
                if (used + name.size() > room) name.resize(std::max<std::size_t>(1, room - used));
                while (!name.empty() && (name.back() == '.' || name.back() == ' ' ||
                                         (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80 ||
                                         static_cast<unsigned char>(name.back()) >= 0xC0)) {
                  name.pop_back();
                }
                if (name.empty()) name = "d";
                if (!dir.empty()) dir += platform::kPathSeparator;
                dir += name;
                ++depth;
              }
              s.install_dir = dir;
              told.push_back(fmt::format("install directory: {} bytes in {} directories", dir.size(), depth));
            }},
           {"things beside the copy", Where::everywhere,
            [](Setup& s, Choices&, auto& told) {
              s.install = recorder_with_neighbours;
              told.push_back("install: files and a directory beside the copy");
            }},
           {"the copy a link", Where::symlinks,
            [](Setup& s, Choices& c, auto& told) {
              static const std::vector<std::pair<std::string, Install>> links = {
                  {"a link", linked_recorder},
                  {"a relative link", relatively_linked_recorder},
                  {"a link to a link", linked_twice}};
              const auto& chosen = c.one_of(links, "which link");
              s.install = chosen.second;
              told.push_back(fmt::format("install: the copy is {}", chosen.first));
            }},
           {"a copy of a drawn mode that lets its owner run it", Where::posix,
            [](Setup& s, Choices& c, auto& told) {
              // The owner's execute bit, and each other bit drawn on its own:
              // at the edges the owner's bit alone, or every bit.
              unsigned mode = 0100;
              const std::uint32_t edge = c.below(4, "an edge of the modes");
              if (edge == 1) mode = 0777;
              if (edge >= 2) mode |= c.below(01000, "the other bits") & ~0100U;
              s.install = copy_with_mode(mode);
              told.push_back(fmt::format("install: the copy's mode is {:04o}", mode));
            }},
           {"the copy in capitals", Where::windows, [](Setup& s, Choices&, auto& told) {
              s.install = recorder_in_capitals;
              told.push_back("install: the copy named in capitals");
            }}}};
}

// Ids that name a registration must also name a directory; others need not.
Axis id_axis(bool a_file_name = true) {
  return {"id",
          {{"contract-id", Where::everywhere, [](Setup&, Choices&, auto&) {}},
           {"a drawn id", Where::everywhere,
            [a_file_name](Setup& s, Choices& c, auto& told) {
              s.id = generated_id(c, a_file_name);
              told.push_back(fmt::format("id: '{}' ({} bytes)", s.id, s.id.size()));
            }},
           {"the longest id in bytes", Where::everywhere, [a_file_name](Setup& s, Choices& c, auto& told) {
              // A hundred letters of three and four bytes each (as many as a
              // directory's name holds, where one is named after it).
              s.id.clear();
              for (std::size_t i = 0; i < 100; ++i) {
                const std::string& letter = c.one_of(kWideLetters, "letter");
                if (a_file_name && !fits_a_file_name(s.id, letter)) break;
                s.id += letter;
              }
              told.push_back(fmt::format("id: '{}' ({} bytes)", s.id, s.id.size()));
            }}}};
}

// Intervals from 1 to `most` seconds.
Axis interval_axis(unsigned most) {
  return {"interval",
          {{"2", Where::everywhere, [](Setup&, Choices&, auto&) {}},
           {"a drawn interval", Where::everywhere, [most](Setup& s, Choices& c, auto& told) {
              s.interval = std::to_string(c.size(1, most, "interval"));
              told.push_back(fmt::format("interval: {}", s.interval));
            }}}};
}

Axis guard_axis() {
  return {"environment",
          {{"none", Where::everywhere, [](Setup&, Choices&, auto&) {}},
           {"the guard", Where::everywhere, [](Setup& s, Choices&, auto& told) {
              s.env.emplace_back(kGuardVariable, "1");
              told.push_back(fmt::format("{}=1", kGuardVariable));
            }}}};
}

// Judged runs started at the same moment in one world: each keeps the rule
// as it would alone, whatever the others leave below the home meanwhile.
AxisClass runs_at_once() {
  return {"several at once", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
            s.at_once = static_cast<unsigned>(c.size(2, 3, "runs at once"));
            told.push_back(fmt::format("runs: {} at once", s.at_once));
          }};
}

Axis runs_axis() {
  return {"runs", {{"one", Where::everywhere, [](Setup&, Choices&, auto&) {}}, runs_at_once()}, true};
}

Axis registration_axis() {
  return {
      "registration",
      {{"as written", Where::everywhere, [](Setup&, Choices&, auto&) {}},
       {"its info.json written otherwise", Where::everywhere,
        [](Setup& s, Choices& c, auto& told) {
          s.info_style = 1 + c.below(3, "how info.json is written");
          told.push_back(fmt::format("registration: info.json written in way {}", s.info_style));
        }},
       {"long texts in its info.json before its pid", Where::everywhere,
        [](Setup& s, Choices& c, auto& told) {
          // A fixed buffer loses the pid: one byte past a power of two, or any length.
          s.info_padding = c.sometimes(50, "just past a buffer's size")
                               ? (std::size_t{1} << (8 + c.below(9, "which power of two"))) + 1
                               : c.size(300, 100000, "how long");
          told.push_back(fmt::format("registration: info.json with a text of {} bytes before its pid", s.info_padding));
        }},
       {".zarn a link", Where::symlinks,
        [](Setup& s, Choices&, auto& told) {
          s.relink = [previous = s.relink](const fs::path& home, const fs::path& scratch) {
            if (previous) previous(home, scratch);
            linked_host_entry(zarn_dir())(home, scratch);
          };
          told.push_back("registration: .zarn is a link");
        }},
       {"the listener's directory a link", Where::symlinks, [](Setup& s, Choices&, auto& told) {
          // Linked once the id is known: the relink runs when the world is made.
          s.relink = [previous = s.relink](const fs::path& home, const fs::path& scratch) {
            if (previous) previous(home, scratch);
            fs::path listener = zarn_dir();
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(home / listeners_dir(), ec)) {
              listener = listeners_dir() / entry.path().filename();
            }
            linked_host_entry(listener)(home, scratch);
          };
          told.push_back("registration: the listener's directory is a link");
        }}}};
}

Axis quiet_manifest_axis() {
  return {"manifest",
          {{"none", Where::everywhere, [](Setup&, Choices&, auto&) {}},
           {"one that leaves nothing pending", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
              switch (c.below(3, "which")) {
                case 0:
                  s.manifest = other_plugin_with_a_copy();
                  s.decoy = true;
                  told.push_back("manifest: another plugin holds a copy");
                  break;
                case 1:
                  // The directory of the program the tool is started by: a
                  // copy started elsewhere would find the original pending.
                  s.manifest = standard_manifest(&Places::program_dir);
                  told.push_back("manifest: names the running tool's directory");
                  break;
                default:
                  s.manifest = fixed_text("{\"plugins\":");
                  told.push_back("manifest: cut short");
                  break;
              }
            }}}};
}

Axis inbox_axis() {
  return {"inbox",
          {{"one message", Where::everywhere, [](Setup&, Choices&, auto&) {}},
           {"drawn messages", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
              const std::size_t count = c.sometimes(10, "three hundred") ? 300 : c.size(1, 20, "messages");
              const bool bytes = !platform::kIsWindows && c.sometimes(20, "names of any bytes");
              s.inbox.clear();
              std::set<std::string> names;
              for (std::size_t i = 0; i < count; ++i) {
                std::string name = fmt::format("{}-{}", i, generated_name(c, bytes));
                // Names as files are named: with an extension (those that
                // mark temporary, partial, locked or backup files among them,
                // which a careless tool cleans), hidden, or an editor's copy.
                if (c.sometimes(35, "an extension")) {
                  static const std::vector<std::string> marked = {"tmp",  "temp", "part", "partial",   "lock", "bak",
                                                                  "swp",  "old",  "new",  "msg",       "json", "txt",
                                                                  "done", "read", "seen", "crdownload"};
                  if (c.sometimes(50, "a marked extension")) {
                    name += "." + c.one_of(marked, "extension");
                  } else {
                    name += '.';
                    for (std::size_t n = c.size(1, 4, "extension length"); n > 0; --n) name += ascii_letter(c);
                  }
                }
                if (c.sometimes(12, "hidden")) name.insert(0, ".");
                if (c.sometimes(8, "an editor's copy")) name += '~';
                if (platform::kIsWindows) {
                  std::transform(name.begin(), name.end(), name.begin(),
                                 [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; });
                }
                if (names.insert(name).second) s.inbox.emplace_back(name, fmt::format("message {}", i));
              }
              // Beside them, at times, a file of each name that marks a file
              // as temporary, partial, locked, hidden or a copy.
              if (c.sometimes(50, "names of every kind")) {
                static const std::vector<std::string> kinds = {
                    "a.tmp", "b.TMP",  "c.temp", "d.part", "e.partial", "f.lock",    "g.bak",        ".h.swp",  "i.old",
                    "j.new", "k.json", "l.txt",  "m.done", "n.read",    "o.seen",    "p.crdownload", ".hidden", "q~",
                    "~r",    "#s#",    ".#t",    ".tmp",   "u.",        "v.msg.tmp", "w..x",         "-y",      "z z"};
                std::size_t added = 0;
                for (const std::string& kind : kinds) {
                  // Windows drops a name's last dot.
                  if (platform::kIsWindows && kind.back() == '.') continue;
                  if (names.insert(kind).second) {
                    s.inbox.emplace_back(kind, fmt::format("message {}", count + added));
                    ++added;
                  }
                }
              }
              told.push_back(fmt::format("inbox: {} files", s.inbox.size()));
            }}}};
}

// Arguments as a command line may hold them: empty, blanks, quotes,
// backslashes before quotes and at the end, dashes, line breaks, letters of
// any script, and on POSIX bytes that are not UTF-8.
std::string generated_argument(Choices& c) {
  static const std::vector<std::string> pieces = {" ", "\"", "'",  "\\",     "\\\"", "--", "-", "=", "$HOME",
                                                  "*", "\n", "\t", "%PATH%", "`",    "^",  "&", "|", ";"};
  // Whole words a command line may hold: options of the tool's own among them.
  static const std::vector<std::string> words = {"--help", "-h",     "--version", "--all", "--once", "--psyche",
                                                 "listen", "whoami", "list",      "poll",  "--",     "-"};
  if (c.sometimes(15, "a word")) return c.one_of(words, "word");
  if (c.sometimes(4, "a long argument")) {
    const std::size_t size = c.size(1000, platform::kIsWindows ? 30000 : 100000, "long argument");
    std::string arg;
    for (std::size_t i = 0; i < size; ++i) arg += static_cast<char>('a' + i % 26);
    return arg;
  }
  const std::size_t length = c.size(0, 24, "argument length");
  std::string arg;
  for (std::size_t i = 0; i < length; ++i) {
    switch (c.below(platform::kIsWindows ? 3 : 4, "argument character")) {
      case 0: arg += ascii_letter(c); break;
      case 1: arg += c.one_of(pieces, "piece"); break;
      case 2: arg += c.one_of(kLettersBeyondAscii, "letter"); break;
      default: arg += static_cast<char>(0x80 + c.below(0x7F, "byte")); break;
    }
  }
  if (c.sometimes(20, "backslashes at the end")) arg += std::string(1 + c.below(3, "how many"), '\\');
  return arg;
}

// Drops the last arguments while the command line is longer than the
// system takes (32,767 characters on Windows; well below ARG_MAX on POSIX).
// What an argument may take of a command line: its quotes and a blank, and
// on Windows at worst a second character for each quote and backslash.
std::size_t command_line_share(const std::string& arg) {
  const std::size_t escaped = platform::kIsWindows
                                  ? static_cast<std::size_t>(std::count_if(
                                        arg.begin(), arg.end(), [](char ch) { return ch == '"' || ch == '\\'; }))
                                  : 0;
  return arg.size() + escaped + 3;
}

const std::size_t kCommandLineMost = platform::kIsWindows ? 30000 : 1000000;

void keep_within_a_command_line(std::vector<std::string>& args) {
  std::size_t total = 0;
  for (const std::string& arg : args) total += command_line_share(arg);
  while (args.size() > 1 && total > kCommandLineMost) {
    total -= command_line_share(args.back());
    args.pop_back();
  }
}

// How many arguments a command line holds: a few, or hundreds to thousands
// (as many as the system takes).
std::size_t drawn_count(Choices& c) {
  if (!c.sometimes(15, "many arguments")) return c.size(0, 8, "arguments");
  return c.one_of(std::vector<std::size_t>{300, 600, 1000, 5000}, "how many arguments");
}

// Arguments long enough together that a fixed buffer would cut them: up to
// nine of 100,000 bytes (30,000 characters together on Windows).
void add_long_arguments(std::vector<std::string>& args, Choices& c) {
  const std::size_t count = c.size(1, platform::kIsWindows ? 1 : 9, "long arguments");
  for (std::size_t i = 0; i < count; ++i) {
    // On Windows the whole command line stays within its 30,000 characters.
    std::size_t used = 0;
    for (const std::string& arg : args) used += command_line_share(arg);
    const std::size_t room = kCommandLineMost > used + 1003 ? kCommandLineMost - used - 3 : 1000;
    const std::size_t size =
        c.size(1000, std::min<std::size_t>(platform::kIsWindows ? room : 100000, 100000), "long argument");
    std::string arg(size, 'a');
    for (std::size_t k = 0; k < size; ++k) arg[k] = static_cast<char>('a' + (k + i) % 26);
    // Anywhere after the command.
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(c.size(1, args.size(), "place of a long argument")),
                std::move(arg));
  }
}

// A command of the tool's own, drawn, with `count` drawn arguments after it.
std::vector<std::string> drawn_command_line(Choices& c, std::size_t count) {
  static const std::vector<std::string> commands = {"whoami", "list", "--help"};
  std::vector<std::string> args = {c.one_of(commands, "command")};
  for (std::size_t i = 0; i < count; ++i) args.push_back(generated_argument(c));
  return args;
}

void tell_arguments(const Setup& s, std::vector<std::string>& told) {
  told.push_back(fmt::format("arguments: {} after '{}'", s.args.size() - 1,
                             platform::to_valid_utf8(s.args.front().substr(0, 40))));
}

// Whole command lines, each kind a class of its own so that every walk
// meets each: a command of the tool's with a few arguments after it, with
// hundreds or thousands of them, with long ones, or a poll.
Axis arguments_axis() {
  return {"arguments",
          {{"whoami", Where::everywhere, [](Setup&, Choices&, auto&) {}},
           {"a command and a few drawn arguments", Where::everywhere,
            [](Setup& s, Choices& c, auto& told) {
              s.args = drawn_command_line(c, c.size(0, 8, "arguments"));
              tell_arguments(s, told);
            }},
           {"a command and hundreds or thousands of arguments", Where::everywhere,
            [](Setup& s, Choices& c, auto& told) {
              // Past the counts a fixed table would hold, or any count up to thousands.
              const std::size_t count = c.sometimes(50, "just past a table's size")
                                            ? (std::size_t{1} << (7 + c.below(6, "which power of two"))) + 1
                                            : c.size(100, 5000, "how many arguments");
              // A few drawn in full, the rest as plain words in order: what
              // a count breaks shows in any argument, and thousands of drawn
              // ones would cost more than they find.
              s.args = drawn_command_line(c, std::min<std::size_t>(count, 8));
              for (std::size_t i = s.args.size() - 1; i < count; ++i) s.args.push_back(fmt::format("a{}", i));
              keep_within_a_command_line(s.args);
              tell_arguments(s, told);
            }},
           {"a command and long arguments", Where::everywhere,
            [](Setup& s, Choices& c, auto& told) {
              // On Windows the one long argument takes the command line's
              // 30,000 characters alone, as the contract has it.
              s.args = drawn_command_line(c, platform::kIsWindows ? 0 : c.size(0, 8, "arguments"));
              add_long_arguments(s.args, c);
              keep_within_a_command_line(s.args);
              tell_arguments(s, told);
            }},
           {"a poll", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
              s.args = poll_arguments(generated_id(c, true), std::to_string(c.size(1, 60, "interval")),
                                      c.sometimes(30, "--psyche"));
              tell_arguments(s, told);
            }}}};
}

}  // namespace

// ---------------------------------------------------------------------------
// Covering pairs

std::vector<std::vector<std::uint32_t>> pairwise_rows(const std::vector<std::uint32_t>& sizes, std::uint64_t seed,
                                                      const std::vector<bool>& masking) {
  const std::size_t k = sizes.size();
  // Uncovered pairs, one set per pair of axes.
  std::vector<std::vector<std::vector<bool>>> covered(k, std::vector<std::vector<bool>>(k));
  std::size_t left = 0;
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = a + 1; b < k; ++b) {
      covered[a][b].assign(sizes[a] * sizes[b], false);
      left += sizes[a] * sizes[b];
    }
  }
  platform::SplitMix64 random{seed};
  std::vector<std::vector<std::uint32_t>> rows;
  while (left > 0) {
    std::vector<std::uint32_t> row(k, 0);
    std::vector<bool> fixed(k, false);
    // Start from the first uncovered pair.
    for (std::size_t a = 0; a < k && !fixed[a]; ++a) {
      for (std::size_t b = a + 1; b < k && !fixed[a]; ++b) {
        for (std::size_t p = 0; p < covered[a][b].size(); ++p) {
          if (covered[a][b][p]) continue;
          row[a] = static_cast<std::uint32_t>(p / sizes[b]);
          row[b] = static_cast<std::uint32_t>(p % sizes[b]);
          fixed[a] = fixed[b] = true;
          break;
        }
      }
    }
    // Each other axis takes the class that covers the most new pairs with
    // those already fixed (ties drawn).
    for (std::size_t a = 0; a < k; ++a) {
      if (fixed[a]) continue;
      std::uint32_t best = 0;
      long best_gain = -1;
      for (std::uint32_t v = 0; v < sizes[a]; ++v) {
        long gain = 0;
        for (std::size_t b = 0; b < k; ++b) {
          if (!fixed[b] || b == a) continue;
          const std::size_t lo = std::min(a, b), hi = std::max(a, b);
          const std::size_t p = lo == a ? v * sizes[hi] + row[hi] : row[lo] * sizes[hi] + v;
          if (!covered[lo][hi][p]) ++gain;
        }
        // Ties drawn, but an axis that masks others keeps its simplest class.
        const bool masks = a < masking.size() && masking[a];
        gain = gain * 8 + (masks ? (v == 0 ? 7 : 0) : static_cast<long>(random.below(8)));
        if (gain > best_gain) {
          best_gain = gain;
          best = v;
        }
      }
      row[a] = best;
      fixed[a] = true;
    }
    for (std::size_t a = 0; a < k; ++a) {
      for (std::size_t b = a + 1; b < k; ++b) {
        const std::size_t p = row[a] * sizes[b] + row[b];
        if (!covered[a][b][p]) {
          covered[a][b][p] = true;
          --left;
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Setup generate_world(const WorldGenerator& generator, Choices& choices, std::vector<std::string>& told,
                     std::vector<std::pair<std::size_t, std::size_t>>* spans) {
  Setup setup = generator.base;
  std::vector<std::uint32_t> classes;
  for (const Axis& axis : generator.axes) {
    classes.push_back(choices.below(static_cast<std::uint32_t>(axis.classes.size()), axis.name));
  }
  for (std::size_t a = 0; a < generator.axes.size(); ++a) {
    const std::size_t from = choices.made().size();
    generator.axes[a].classes[classes[a]].apply(setup, choices, told);
    if (spans) spans->emplace_back(from, choices.made().size());
  }
  if (told.empty()) told.push_back("every input at its simplest");
  return setup;
}

std::uint64_t generation_seed() {
  const std::string text = platform::get_env(kSeedSetting).value_or("");
  if (text == "random") {
    static const std::uint64_t drawn =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007ULL;
    return drawn;
  }
  std::uint64_t seed = kDefaultSeed;
  if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), seed);
  return seed;
}

namespace {

// A rule's generator with only the classes that can be set up here.
WorldGenerator here(WorldGenerator generator) {
  for (Axis& axis : generator.axes) {
    std::erase_if(axis.classes, [](const AxisClass& c) {
      switch (c.where) {
        case Where::everywhere: return false;
        case Where::posix: return platform::kIsWindows;
        case Where::windows: return !platform::kIsWindows;
        case Where::symlinks: break;
      }
      return !symlinks_allowed();
    });
  }
  return generator;
}

std::string joined_text(const std::vector<std::string>& told) {
  std::string text;
  for (const std::string& piece : told) text += (text.empty() ? "" : "; ") + piece;
  return text;
}

// Shrinking stops at whichever comes first: so many tries, or so long (a
// try of a slow tool can take a pulse interval).
constexpr int kShrinkTries = 96;
constexpr std::chrono::seconds kShrinkTime{10};

// The failure of the world `values` make, if it fails other than in its set-up.
std::optional<runner::CaughtFailure> fails(const WorldGenerator& generator, Judge judge, Originals& originals,
                                           std::vector<std::uint32_t>& values) {
  Choices choices(values);
  std::vector<std::string> told;
  const Setup setup = generate_world(generator, choices, told);
  values = choices.values();
  auto failure = runner::catch_failure([&] { judge(setup, originals); });
  if (failure && failure->message.starts_with(runner::SETUP_FAILURE_TEXT)) return std::nullopt;
  return failure;
}

// Moves each choice toward 0 while the world still fails.
std::vector<std::uint32_t> shrunk(const WorldGenerator& generator, Judge judge, Originals& originals,
                                  std::vector<std::uint32_t> values, int& tries) {
  const auto until = std::chrono::steady_clock::now() + kShrinkTime;
  const auto more = [&] { return tries < kShrinkTries && std::chrono::steady_clock::now() < until; };
  // First each axis at its simplest class, with what its class drew taken
  // out, so that the choices after it keep their meaning.
  for (std::size_t a = 0; a < generator.axes.size() && more(); ++a) {
    if (a >= values.size() || values[a] == 0) continue;
    Choices replay(values);
    std::vector<std::string> ignored;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    (void)generate_world(generator, replay, ignored, &spans);
    std::vector<std::uint32_t> attempt = values;
    attempt[a] = 0;
    const auto [from, to] = spans[a];
    if (to <= attempt.size()) {
      attempt.erase(attempt.begin() + static_cast<std::ptrdiff_t>(from),
                    attempt.begin() + static_cast<std::ptrdiff_t>(to));
    }
    ++tries;
    if (fails(generator, judge, originals, attempt)) values = std::move(attempt);
  }
  bool smaller = true;
  while (smaller && more()) {
    smaller = false;
    for (std::size_t i = 0; i < values.size() && more(); ++i) {
      if (values[i] == 0) continue;
      for (const std::uint32_t candidate : {0U, values[i] / 2, values[i] - 1}) {
        if (candidate >= values[i] || !more()) continue;
        std::vector<std::uint32_t> attempt = values;
        attempt[i] = candidate;
        ++tries;
        if (fails(generator, judge, originals, attempt)) {
          values = std::move(attempt);
          smaller = true;
          break;
        }
      }
    }
  }
  return values;
}

}  // namespace

namespace {

// A number of the rule's own, from its axes: rules that share axes still
// draw worlds of their own from one seed.
std::uint64_t rule_salt(const WorldGenerator& generator) {
  std::uint64_t salt = 1469598103934665603ULL;
  for (const Axis& axis : generator.axes) {
    for (const char ch : axis.name + ";") salt = (salt ^ static_cast<unsigned char>(ch)) * 1099511628211ULL;
    salt = (salt ^ axis.classes.size()) * 1099511628211ULL;
  }
  return salt;
}

}  // namespace

std::vector<Variant> generated_variants(const std::function<WorldGenerator()>& make, Judge judge) {
  const auto generator = std::make_shared<const WorldGenerator>(here(make()));
  const std::uint64_t seed = generation_seed();
  const std::uint64_t salt = rule_salt(*generator);
  std::vector<std::uint32_t> sizes;
  for (const Axis& axis : generator->axes) sizes.push_back(static_cast<std::uint32_t>(axis.classes.size()));
  std::vector<bool> masking;
  for (const Axis& axis : generator->axes) masking.push_back(axis.masks);
  const std::vector<std::vector<std::uint32_t>> rows = pairwise_rows(sizes, seed ^ salt, masking);
  std::size_t count = std::max(rows.size(), generator->least);
  if (const auto wanted = platform::get_env(kWorldsSetting); wanted && !wanted->empty()) {
    std::from_chars(wanted->data(), wanted->data() + wanted->size(), count);
  }
  const std::optional<std::vector<std::uint32_t>> exact =
      choices_from_text(platform::get_env(kWorldSetting).value_or("x"));
  const auto originals = std::make_shared<Originals>();
  // Only the first world of a rule to fail is shrunk: the others are shown
  // one line each, and a tool wrong everywhere would make every one shrink.
  const auto shrinking = std::make_shared<std::atomic<bool>>(false);
  std::vector<Variant> variants;
  // Spread over the walk, so that its worlds between them meet every item of
  // every short list of choices.
  Spread spread;
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<std::uint32_t> prefix = k < rows.size() ? rows[k] : std::vector<std::uint32_t>{};
    Choices choices(prefix, (seed * 0x9E3779B97F4A7C15ULL + k + 1) ^ salt, spread);
    if (k >= rows.size()) {
      // Past the covering rows every axis draws its class, but one that masks others.
      for (std::size_t a = 0; a < generator->axes.size(); ++a) {
        prefix.push_back(masking[a] ? 0 : choices.below(sizes[a], generator->axes[a].name));
      }
      choices = Choices(prefix, (seed * 0x9E3779B97F4A7C15ULL + k + 1) ^ salt ^ 1, spread);
    }
    std::vector<std::string> told;
    (void)generate_world(*generator, choices, told);
    std::vector<std::uint32_t> values = exact ? *exact : choices.values();
    const std::string name = fmt::format("generated world {} of seed {}", k, seed);
    variants.push_back(
        {name, "generated: " + joined_text(told),
         [generator, judge, originals, shrinking, values, name, seed, k, replaying = exact.has_value()] {
           VariantTrace* trace = current_variant_trace();
           const bool keep = trace && trace->keep_failed;
           if (trace) trace->keep_failed = false;
           std::vector<std::uint32_t> smallest = values;
           int tries = 0;
           {
             Choices first(smallest);
             std::vector<std::string> ignored;
             const Setup world = generate_world(*generator, first, ignored);
             auto failure = runner::catch_failure([&] { judge(world, *originals); });
             if (!failure) return;
             // A world this system cannot set up says so, as a listed variant does.
             if (failure->message.starts_with(runner::SETUP_FAILURE_TEXT)) {
               runner::fail(failure->message, failure->place);
             }
           }
           // A world given by its choices is that world exactly: no shrinking.
           if (!replaying && !shrinking->exchange(true))
             smallest = shrunk(*generator, judge, *originals, smallest, tries);
           // The smallest failing world (or the world itself, when it passes)
           // runs once more, to be reported with its own runs.
           if (trace) {
             trace->keep_failed = keep;
             trace->runs.clear();
             trace->ended.clear();
             trace->rerun_env = {{kSeedSetting, std::to_string(seed)}, {kWorldSetting, choices_text(smallest)}};
           }
           Choices replayed(smallest);
           std::vector<std::string> described;
           const Setup setup = generate_world(*generator, replayed, described);
           auto failure = runner::catch_failure([&] { judge(setup, *originals); });
           if (!failure) return;
           runner::fail(fmt::format("{}\nthe smallest failing world found (world {} of seed {}, {} tries to shrink "
                                    "it): {}\nits choices: {}",
                                    failure->message, k, seed, tries, joined_text(described), choices_text(smallest)),
                        failure->place);
         },
         true});
    (void)name;
  }
  return variants;
}

// ---------------------------------------------------------------------------
// The rules' generators

WorldGenerator trampoline_generator() {
  WorldGenerator g{pending_base({"whoami"}), {}};
  g.axes = {manifest_axis(true), pending_install_axis(), home_axis(),
            start_axis(),        host_links_axis(),      arguments_axis()};
  g.axes.push_back({"copy's exit code",
                    {{"0", Where::everywhere, [](Setup&, Choices&, auto&) {}},
                     {"a drawn code", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
                        // A whoami's copy ends 0 or 1: the tool ends with 0 or 1 then.
                        const bool whoami = !s.args.empty() && s.args.front() == "whoami";
                        s.copy_exit = std::to_string(whoami ? 1 : c.size(1, 255, "exit code"));
                        told.push_back(fmt::format("the copy ends with {}", s.copy_exit));
                      }}}});
  g.axes.push_back({"runs",
                    {{"one", Where::everywhere, [](Setup&, Choices&, auto&) {}},
                     {"the copy installed after a first run", Where::everywhere,
                      [](Setup& s, Choices&, auto& told) {
                        // Not a poll: its first run would be the tool's own, which waits a pulse.
                        if (!s.install || (!s.args.empty() && s.args.front() == "poll")) return;
                        s.install = nothing_installed;
                        s.change = copy_installed;
                        told.push_back("runs: a first run finds no copy, then it is installed");
                      }},
                     {"a plain file made executable after a first run", Where::posix,
                      [](Setup& s, Choices&, auto& told) {
                        if (!s.install || (!s.args.empty() && s.args.front() == "poll")) return;
                        s.install = file_with_mode(0644);
                        s.change = plain_file_made_executable;
                        told.push_back("runs: a first run finds a file it may not run, then it is made executable");
                      }},
                     runs_at_once()},
                    true});
  return g;
}

WorldGenerator pass_through_generator() {
  Setup base;
  base.name = "generated";
  // A world of this rule is one quick list: more of them than the covering
  // set, so that every way a manifest names none comes up in every walk.
  WorldGenerator g{base, {}, 96};
  g.axes.push_back({"why nothing is pending",
                    {{"no manifest", Where::everywhere, [](Setup&, Choices&, auto&) {}},
                     {"no install path", Where::everywhere,
                      [](Setup& s, Choices& c, auto& told) {
                        static const std::vector<NamedShape> shapes = absent_shapes();
                        const NamedShape& chosen = c.one_of(shapes, "shape");
                        s.manifest = chosen.shape;
                        s.decoy = chosen.decoy;
                        told.push_back(fmt::format("manifest: {}", chosen.name));
                      }},
                     {"nothing of the name there", Where::everywhere,
                      [](Setup& s, Choices& c, auto& told) {
                        s.manifest = standard_manifest(&Places::install_dir);
                        static const std::vector<std::pair<std::string, Install>> installs = [] {
                          std::vector<std::pair<std::string, Install>> all = {
                              {"nothing", nothing_installed},
                              {"a directory of the name", directory_of_the_name},
                              {"a copy in bin/", copy_in_a_subdirectory},
                              {"a copy with another suffix", copy_under_other_suffix}};
                          if (!platform::kIsWindows) {
                            all.emplace_back("a copy named in capitals", copy_under_other_case);
                          } else {
                            all.emplace_back("a copy with the suffix .com", copy_under_a_program_suffix);
                          }
                          return all;
                        }();
                        const auto& chosen = c.one_of(installs, "install");
                        s.install = chosen.second;
                        told.push_back(fmt::format("install: {}", chosen.first));
                      }},
                     {"a file of the name that runs nothing", Where::posix,
                      [](Setup& s, Choices& c, auto& told) {
                        s.manifest = standard_manifest(&Places::install_dir);
                        static const std::vector<unsigned> modes = {0644, 0600, 0444, 0000, 0666, 0640, 0400};
                        const unsigned mode = c.one_of(modes, "mode");
                        s.install = file_with_mode(mode);
                        told.push_back(fmt::format("install: a file of the name of mode {:04o}", mode));
                      }},
                     {"the running tool", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
                        static const std::vector<std::pair<std::string, fs::path (*)(const fs::path&)>> spellings = [] {
                          std::vector<std::pair<std::string, fs::path (*)(const fs::path&)>> all = {
                              {"as it is", [](const fs::path& d) { return d; }},
                              {"with '..'", [](const fs::path& d) { return d / ".." / d.filename(); }},
                              {"with '.'", [](const fs::path& d) { return d / "."; }},
                              {"doubled separator", doubled_separator},
                              {"with a trailing separator", [](const fs::path& d) { return d / ""; }}};
                          if (platform::kIsWindows) {
                            // The same name on Windows in any letter case, and with either slash.
                            all.emplace_back("in upper case",
                                             [](const fs::path& d) { return platform::path_from_utf8(upper_case(d)); });
                            all.emplace_back("with forward slashes", [](const fs::path& d) {
                              std::string text = path_text(d);
                              std::replace(text.begin(), text.end(), '\\', '/');
                              return platform::path_from_utf8(text);
                            });
                            all.emplace_back("in its short form",
                                             [](const fs::path& d) { return platform::short_form(d).value_or(d); });
                            all.emplace_back(R"(with the prefix \\?\)", [](const fs::path& d) {
                              return platform::path_from_utf8(R"(\\?\)" + path_text(fs::path(d).make_preferred()));
                            });
                          }
                          return all;
                        }();
                        const auto& chosen = c.one_of(spellings, "spelling");
                        auto spell = chosen.second;
                        // The directory of the program the tool is started by:
                        // a copy started where it lies is its own running tool.
                        s.manifest = manifest_naming([spell](const Places& places) {
                          std::error_code ec;
                          const fs::path real = fs::canonical(places.program_dir, ec);
                          if (ec) fail_setup(platform::error_from("resolve", ec, path_text(places.program_dir)));
                          const fs::path spelt = spell(real);
                          if (!handoff::is_same_file(spelt / tool_file_name(), places.program_dir / tool_file_name())) {
                            fail_setup(fmt::format("{} does not lead to the running tool", path_text(spelt)));
                          }
                          return spelt;
                        });
                        told.push_back(fmt::format("manifest: the running tool's directory {}", chosen.first));
                      }}}});
  for (AxisClass& way : drawn_absent_manifests()) g.axes.back().classes.push_back(std::move(way));
  // Histories: a first run hands over, then the copy goes; the judged run
  // looks again and finds nothing pending. One class each, so that every
  // walk meets each of them.
  std::vector<std::pair<std::string, Change>> changes = {{"removed", copy_removed},
                                                         {"replaced by a directory", copy_replaced_by_a_directory}};
  if (!platform::kIsWindows) changes.emplace_back("made not executable", copy_made_plain);
  for (auto& [what, change] : changes) {
    g.axes.back().classes.push_back({fmt::format("a hand-over first, then the copy {}", what), Where::everywhere,
                                     [what = what, change = change](Setup& s, Choices&, auto& told) {
                                       s.manifest = standard_manifest(&Places::install_dir);
                                       // A copy of its own: a hard link shares its mode with every
                                       // other, and on Windows it cannot be removed while another world
                                       // runs its program.
                                       s.install = copy_with_mode(0755);
                                       s.change = change;
                                       told.push_back(
                                           fmt::format("runs: a first run hands over, then the copy is {}", what));
                                     }});
  }
  // The running tool started by another spelling of its own path, the
  // manifest naming its directory as it is: one class each.
  for (const NamedReach& way : spelling_reaches()) {
    g.axes.back().classes.push_back(
        {fmt::format("the running tool, {}", way.name), Where::everywhere, [way](Setup& s, Choices&, auto& told) {
           s.reach = way.reach;
           s.manifest = manifest_naming([](const Places& places) {
             std::error_code ec;
             const fs::path real = fs::canonical(places.program_dir, ec);
             if (ec) fail_setup(platform::error_from("resolve", ec, path_text(places.program_dir)));
             return real;
           });
           told.push_back(fmt::format("manifest: the running tool's directory; {}", way.name));
         }});
  }
  // Links of the tool's name that lead to nothing that runs: one class each.
  const std::pair<const char*, Install> links[] = {{"a broken link", broken_link_of_the_name},
                                                   {"a link to a directory", link_to_a_directory_of_the_name},
                                                   {"a link to a link to a directory", link_to_a_link_to_a_directory},
                                                   {"a link to a file that may not be executed", link_to_a_plain_file}};
  for (const auto& [what, install] : links) {
    g.axes.back().classes.push_back({fmt::format("{} of the name", what), Where::symlinks,
                                     [what = std::string(what), install = install](Setup& s, Choices&, auto& told) {
                                       s.manifest = standard_manifest(&Places::install_dir);
                                       s.install = install;
                                       told.push_back(fmt::format("install: {} of the name", what));
                                     }});
  }
  g.axes.push_back(home_axis());
  g.axes.push_back(start_axis());
  // One class for the guard and the other variables, which all hide a
  // hand-over wrongly found pending: the fewer worlds they take, the more
  // show one.
  g.axes.push_back({"environment",
                    {{"none", Where::everywhere, [](Setup&, Choices&, auto&) {}},
                     {"a control variable", Where::everywhere,
                      [](Setup& s, Choices& c, auto& told) {
                        const char* name = kControlVariables[c.below(kControlVariables.size(), "variable")];
                        s.env.emplace_back(name, "1");
                        told.push_back(fmt::format("{}=1", name));
                      }}},
                    true});
  g.axes.push_back({"runs", {{"one", Where::everywhere, [](Setup&, Choices&, auto&) {}}, runs_at_once()}, true});
  g.axes.push_back({"listeners",
                    {{"none", Where::everywhere, [](Setup&, Choices&, auto&) {}},
                     {"one registered by a live process", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
                        s.registered = true;
                        s.id = generated_id(c, true);
                        told.push_back(fmt::format("a listener '{}' registered by a live process", s.id));
                      }}}});
  Axis registration = registration_axis();
  for (AxisClass& way : registration.classes) {
    way.apply = [apply = way.apply](Setup& s, Choices& c, std::vector<std::string>& told) {
      if (s.registered) apply(s, c, told);
    };
  }
  g.axes.push_back(std::move(registration));
  return g;
}

WorldGenerator guard_generator() {
  WorldGenerator g{pending_base({"--help"}), {}};
  g.axes = {manifest_axis(), pending_install_axis(), home_axis(), start_axis(), host_links_axis(), runs_axis()};
  g.axes.push_back({"command",
                    {{"--help", Where::everywhere, [](Setup&, Choices&, auto&) {}},
                     {"another command", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
                        static const std::vector<std::string> commands = {
                            "whoami", "list", "send", "-v", "--version", "-h", "help", "unknown", "", "--"};
                        if (c.sometimes(10, "no arguments at all")) {
                          s.args = {};
                          told.push_back("command: none at all");
                          return;
                        }
                        s.args = {c.one_of(commands, "command")};
                        const std::size_t more = drawn_count(c);
                        for (std::size_t i = 0; i < more; ++i) s.args.push_back(generated_argument(c));
                        keep_within_a_command_line(s.args);
                        told.push_back(fmt::format("command: {} and {} arguments", s.args.front(), s.args.size() - 1));
                      }}}});
  return g;
}

namespace {

Setup registered() {
  Setup base;
  base.name = "generated";
  base.registered = true;
  base.inbox = {{"foo.msg", "hello from foo"}};
  return base;
}

}  // namespace

WorldGenerator duplicate_generator() {
  WorldGenerator g{registered(), {}};
  g.axes = {id_axis(),    interval_axis(3),    quiet_manifest_axis(), home_axis(),
            start_axis(), registration_axis(), guard_axis(),          runs_axis()};
  return g;
}

WorldGenerator child_bypass_generator() {
  WorldGenerator g = duplicate_generator();
  g.axes.push_back(inbox_axis());
  return g;
}

WorldGenerator child_defer_generator() {
  Setup base = pending_base({});
  base.registered = true;
  WorldGenerator g{base, {}};
  g.axes = {manifest_axis(), pending_install_axis(), home_axis(), start_axis(),
            id_axis(false),  interval_axis(60),      runs_axis()};
  g.axes.push_back({"registration",
                    {{"registered", Where::everywhere,
                      [](Setup& s, Choices&, auto& told) {
                        // An id too long for a directory's name can only go unregistered.
                        if (!fits_a_file_name(s.id, "")) {
                          s.registered = false;
                          told.push_back("the id is not registered");
                        }
                      }},
                     {"not registered", Where::everywhere, [](Setup& s, Choices&, auto& told) {
                        s.registered = false;
                        told.push_back("the id is not registered");
                      }}}});
  return g;
}

WorldGenerator wrapped_defer_generator() {
  WorldGenerator g{pending_base({}), {}};
  g.axes = {manifest_axis(), pending_install_axis(), home_axis(), start_axis(),
            id_axis(false),  interval_axis(60),      runs_axis()};
  return g;
}

WorldGenerator wrapped_pulse_generator() {
  Setup base;
  base.name = "generated";
  base.interval = "1";
  WorldGenerator g{base, {}};
  g.axes = {id_axis(), interval_axis(2), home_axis(), start_axis(), guard_axis()};
  g.axes[1].classes[0].name = "1";
  return g;
}

}  // namespace handoff_integration::contract
