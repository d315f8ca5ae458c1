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
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/check.hpp"
#include "variants.hpp"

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
  // underscores, up to 100 characters; it starts with a letter or a digit.
  const std::size_t length = c.size(1, 100, "id length");
  const unsigned script = c.below(4, "id letters");  // ASCII, with others, beyond ASCII only, beyond the plane
  std::string id;
  for (std::size_t i = 0; i < length; ++i) {
    std::string piece;
    const bool first = i == 0;
    const std::uint32_t kind = c.below(first ? 3 : 5, "id character");
    if (kind == 1) {
      piece = std::string(1, static_cast<char>('0' + c.below(10, "digit")));
    } else if (kind >= 3) {
      piece = std::string(1, "-._"[c.below(3, "separator")]);
    } else if (script == 0 || (script == 1 && kind == 0)) {
      piece = ascii_letter(c);
    } else {
      const auto& letters = kLettersBeyondAscii;
      const std::size_t from = script == 3 ? letters.size() - 4 : 0;
      piece = letters[from + c.below(static_cast<std::uint32_t>(letters.size() - from), "letter")];
    }
    if (a_file_name && !fits_a_file_name(id, piece)) break;
    id += piece;
  }
  // A name on Windows cannot end with a dot; the id stays one name anyway.
  while (!id.empty() && id.back() == '.') id.back() = '_';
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
  // Not "." or "..", and (for Windows) no blank or dot at the end.
  if (name.empty() || name.back() == '.' || name.back() == ' ') name += 'n';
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

std::string quoted(std::string_view value, const Style& style) {
  std::string out = "\"";
  std::string_view rest = value;
  while (!rest.empty()) {
    const auto [code, n] = platform::next_code_point(rest);
    const bool escape = style.escapes == 2 || (style.escapes == 1 && code >= 0x80);
    const char* hex = style.upper_hex ? "\\u{:04X}" : "\\u{:04x}";
    if (code == U'"' || code == U'\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == U'/' && style.slash) {
      out += "\\/";
    } else if (code < 0x20 && style.short_escapes &&
               std::string_view("\b\f\n\r\t").find(static_cast<char>(code)) != std::string_view::npos) {
      out += '\\';
      out += "bfnrt"[std::string_view("\b\f\n\r\t").find(static_cast<char>(code))];
    } else if (code < 0x20) {
      out += fmt::format(fmt::runtime(hex), static_cast<unsigned>(code));
    } else if (escape && code < 0x10000) {
      out += fmt::format(fmt::runtime(hex), static_cast<unsigned>(code));
    } else if (escape) {
      const char32_t v = code - 0x10000;
      out += fmt::format(fmt::runtime(hex), static_cast<unsigned>(0xD800 + (v >> 10)));
      out += fmt::format(fmt::runtime(hex), static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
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

std::string render(const Json& j, const Style& style, unsigned depth) {
  switch (j.kind) {
    case Json::Kind::text: return quoted(j.text, style);
    case Json::Kind::raw: return j.text;
    case Json::Kind::object: {
      if (j.members.empty()) return "{" + blank(style, depth, false) + "}";
      std::string out = "{";
      for (std::size_t i = 0; i < j.members.size(); ++i) {
        out += (i ? "," : "") + blank(style, depth + 1, true) + quoted(j.members[i].first, style) +
               blank(style, depth, false) + ":" + blank(style, depth, false) +
               render(*j.members[i].second, style, depth + 1);
      }
      return out + blank(style, depth, true) + "}";
    }
    case Json::Kind::array: {
      if (j.items.empty()) return "[" + blank(style, depth, false) + "]";
      std::string out = "[";
      for (std::size_t i = 0; i < j.items.size(); ++i) {
        out += (i ? "," : "") + blank(style, depth + 1, true) + render(*j.items[i], style, depth + 1);
      }
      return out + blank(style, depth, true) + "]";
    }
  }
  return {};
}

// Members of any JSON type that mean nothing to the tool.
JsonPtr other_value(Choices& c) {
  static const std::vector<std::string> values = {"-0",
                                                  "12345678901234567890123",
                                                  "0.000001e-3",
                                                  "null",
                                                  "true",
                                                  "false",
                                                  "0",
                                                  "-12.5e+3",
                                                  "1E3",
                                                  "2.0E-2",
                                                  "[]",
                                                  "{}",
                                                  "[1,[2,[3,[4]]],{\"a\":null}]",
                                                  "\"\""};
  if (c.sometimes(10, "the words the tool looks for")) {
    return text(c.below(2, "which") == 0 ? "\"zarn@mokett\": [{\"installPath\": \"/opt/other\"}]" : "installPath");
  }
  switch (c.below(3, "other value")) {
    case 0: {
      if (!c.sometimes(15, "deep nesting")) return raw(c.one_of(values, "value"));
      const std::size_t depth = c.size(1, 200, "depth");
      return raw(std::string(depth, '[') + "1" + std::string(depth, ']'));
    }
    case 1: return text(generated_name(c, false) + "\\ \" / C:\\ \n\t\r\b\f" + std::string(1, '\0') + "end");
    default: return array({raw("1"), text("x"), object({{"k", raw("[ ]")}})});
  }
}

// Inserts `extra` at a drawn place of `members`.
void insert_anywhere(std::vector<Member>& members, Member extra, Choices& c) {
  const auto at = c.below(static_cast<std::uint32_t>(members.size() + 1), "place of a member");
  members.insert(members.begin() + at, std::move(extra));
}

// A manifest whose install path is `dir`, written in a drawn way; `decoy`
// (when not empty) is named where only a wrong reading looks.
std::string naming_manifest(Choices& c, const std::string& dir, const std::string& decoy,
                            std::vector<std::string>& told, unsigned escapes) {
  Style style;
  style.blanks = c.below(4, "blanks");
  style.escapes = escapes;
  style.slash = c.sometimes(30, "escaped slashes");
  style.upper_hex = c.sometimes(50, "upper-case hex");
  style.short_escapes = c.sometimes(50, "short escapes");
  std::vector<Member> record = {{"installPath", text(dir)}};
  const std::size_t record_extras = c.size(0, 4, "record members");
  for (std::size_t i = 0; i < record_extras; ++i) {
    insert_anywhere(record, {fmt::format("m{}", i), other_value(c)}, c);
  }
  if (c.sometimes(10, "a long member")) insert_anywhere(record, {"note", text(std::string(64 * 1024, 'n'))}, c);
  std::vector<JsonPtr> records = {object(record)};
  const std::size_t later = c.size(0, 3, "later records");
  for (std::size_t i = 0; i < later; ++i) {
    records.push_back(object({{"installPath", text(decoy.empty() ? "/elsewhere" : decoy)}, {"version", text("9")}}));
  }
  std::vector<Member> plugins = {{"zarn@mokett", array(records)}};
  const std::size_t others = c.sometimes(8, "thousands of plugins")
                                 ? (c.sometimes(40, "twenty thousand") ? 20000 : 2000)
                                 : c.size(0, 5, "other plugins");
  for (std::size_t i = 0; i < others; ++i) {
    const std::string path = decoy.empty() || c.below(2, "other plugin's path") == 0 ? "/opt/other" : decoy;
    insert_anywhere(plugins, {fmt::format("plugin-{}@market", i), array({object({{"installPath", text(path)}})})}, c);
  }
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
  std::string out = render(*object(top), style, 0);
  if (c.sometimes(30, "blanks around")) out = blank(style, 0, true) + " " + out + "\n\t ";
  told.push_back(fmt::format("manifest: {} bytes, blanks {}, escapes {}{}, {} later records, {} other plugins",
                             out.size(), style.blanks, style.escapes, style.slash ? " and \\/" : "", later, others));
  return out;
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

// A manifest that gives no install path, drawn: a tree that would name
// `decoy` (where a copy lies) in every other way, with one thing that the
// contract says gives none: a key not matched byte for byte, a value of
// another type at any level, a first record that is not one, or a text that
// is not one JSON document.
std::string absent_manifest(Choices& c, const std::string& decoy, std::vector<std::string>& told) {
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
  std::string how;
  const unsigned change = c.below(12, "how it names none");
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
    default: break;  // the text is changed below
  }
  std::vector<Member> record = {{path_key, path}};
  // A text changed below holds no drawn texts, whose brackets could be taken for the document's.
  const std::size_t extras = change >= 9 ? 0 : c.size(0, 3, "record members");
  for (std::size_t i = 0; i < extras; ++i) insert_anywhere(record, {fmt::format("m{}", i), other_value(c)}, c);
  std::vector<JsonPtr> records = {first ? first : object(record)};
  records.insert(records.end(), later.begin(), later.end());
  std::vector<Member> plugins = {{plugin_key, records_value ? records_value : array(records)}};
  const std::size_t others = c.size(0, 3, "other plugins");
  for (std::size_t i = 0; i < others; ++i) {
    insert_anywhere(plugins, {fmt::format("other-{}@market", i), array({object({{"installPath", text(decoy)}})})}, c);
  }
  JsonPtr top = object({{"version", raw("2")}, {plugins_key, plugins_value ? plugins_value : object(plugins)}});
  if (top_other) top = c.below(2, "which") == 0 ? array({top}) : text("{\"plugins\":{}}");
  std::string out = render(*top, style, 0);
  if (change >= 9) {
    switch (c.below(6, "how the text is not one document")) {
      case 0:
        out.resize(c.below(static_cast<std::uint32_t>(out.rfind('}')), "cut at"));
        how = "cut short";
        break;
      case 1:
        out += c.one_of(std::vector<std::string>{" {}", "\n[]", " 1", " null", " x", "\n{\"plugins\":{}}"}, "after");
        how = "a second document after it";
        break;
      case 2:
        out.insert(out.rfind(']'), ",");
        how = "a trailing comma in a list";
        break;
      case 3:
        out.insert(out.rfind('}'), ",");
        how = "a trailing comma in an object";
        break;
      case 4:
        out.insert(1, c.below(2, "comment") == 0 ? "/* note */" : "// note\n");
        how = "a comment";
        break;
      default:
        for (char& ch : out) ch = ch == '"' ? '\'' : ch;
        how = "single quotes";
        break;
    }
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
// `dir` written in the way `spelling` names (0: as it is); it still names `dir`.
std::string spelt_path(const fs::path& dir, std::uint32_t spelling) {
  const std::string sep(1, platform::kPathSeparator);
  const std::string text = path_text(dir);
  const std::string parent = path_text(dir.parent_path());
  const std::string name = path_text(dir.filename());
  switch (spelling) {
    case 1: return text + sep;
    case 2: return parent + sep + "." + sep + name;
    case 3: return parent + sep + sep + name;
    case 4: return text + sep + ".." + sep + name;
    case 5: {
      std::string forward = text;
      for (char& ch : forward) ch = ch == '\\' ? '/' : ch;
      return forward;
    }
    default: return text;
  }
}

AxisClass generated_naming_manifest(unsigned escapes) {
  static const char* const names[] = {"written in a drawn way", "written in a drawn way, escaped beyond ASCII",
                                      "written in a drawn way, every character escaped"};
  return {names[escapes], Where::everywhere, [escapes](Setup& s, Choices& c, std::vector<std::string>& told) {
            // Draw once here against a stand-in path, to tell and to fix the
            // choices; the same choices write the real one.
            const std::vector<std::uint32_t> before = c.values();
            (void)naming_manifest(c, "/install", "/decoy", told, escapes);
            const std::vector<std::uint32_t> after = c.values();
            const std::vector<std::uint32_t> drawn(after.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                                   after.end());
            // However the path is written: as it is, with a trailing
            // separator, a '.' piece, a doubled separator, a '..' piece, and
            // on Windows with forward slashes.
            const std::uint32_t spelling = c.below(platform::kIsWindows ? 6 : 5, "how the path is written");
            if (spelling != 0) told.push_back(fmt::format("install path spelt in way {}", spelling));
            s.decoy = true;
            s.manifest = [drawn, spelling, escapes](const Places& places) {
              Choices again(drawn);
              std::vector<std::string> ignored;
              return std::optional(naming_manifest(again, spelt_path(places.install_dir, spelling),
                                                   path_text(places.decoy_dir), ignored, escapes));
            };
          }};
}

Axis manifest_axis() {
  Axis axis{"manifest", {{"the plain one", Where::everywhere, [](Setup&, Choices&, auto&) {}}}};
  for (unsigned escapes = 0; escapes < 3; ++escapes) axis.classes.push_back(generated_naming_manifest(escapes));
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
              static const std::vector<fs::path> entries = {fs::path(".claude") / "plugins" / "installed_plugins.json",
                                                            fs::path(".claude") / "plugins", fs::path(".claude")};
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
           {"things beside the copy", Where::everywhere,
            [](Setup& s, Choices&, auto& told) {
              s.install = recorder_with_neighbours;
              told.push_back("install: files and a directory beside the copy");
            }},
           {"the copy a link", Where::symlinks,
            [](Setup& s, Choices& c, auto& told) {
              const bool relative = c.below(2, "relative link") == 1;
              s.install = relative ? relatively_linked_recorder : linked_recorder;
              told.push_back(relative ? "install: the copy is a relative link" : "install: the copy is a link");
            }},
           {"a copy only its owner may run", Where::posix,
            [](Setup& s, Choices&, auto& told) {
              s.install = owner_only_copy;
              told.push_back("install: only its owner may run the copy");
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
           {"a drawn id", Where::everywhere, [a_file_name](Setup& s, Choices& c, auto& told) {
              s.id = generated_id(c, a_file_name);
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

Axis guard_axis(bool with_others) {
  Axis axis{"environment", {{"none", Where::everywhere, [](Setup&, Choices&, auto&) {}}}};
  axis.classes.push_back({"the guard", Where::everywhere, [](Setup& s, Choices&, auto& told) {
                            s.env.emplace_back("ZARN_TRAMPOLINE_GUARD", "1");
                            told.push_back("ZARN_TRAMPOLINE_GUARD=1");
                          }});
  if (with_others) {
    axis.classes.push_back({"another control variable", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
                              const char* name =
                                  c.below(2, "variable") == 0 ? "QUIB_HANDOFF_CHILD" : "QUIB_UNDER_WRAPPER";
                              s.env.emplace_back(name, "1");
                              told.push_back(fmt::format("{}=1", name));
                            }});
  }
  return axis;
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
       {"a link on its way", Where::symlinks, [](Setup& s, Choices& c, auto& told) {
          // Linked once the id is known: the relink runs when the world is made.
          const bool own = c.below(2, "which link") == 1;
          s.relink = [own, previous = s.relink](const fs::path& home, const fs::path& scratch) {
            if (previous) previous(home, scratch);
            fs::path listener = fs::path(".zarn");
            if (own) {
              std::error_code ec;
              for (const auto& entry : fs::directory_iterator(home / ".zarn" / "quibery", ec)) {
                listener = fs::path(".zarn") / "quibery" / entry.path().filename();
              }
            }
            linked_host_entry(listener)(home, scratch);
          };
          told.push_back(own ? "registration: the listener's directory is a link" : "registration: .zarn is a link");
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
                  s.manifest = standard_manifest(&Places::tool_dir);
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
                if (platform::kIsWindows) {
                  std::transform(name.begin(), name.end(), name.begin(),
                                 [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; });
                }
                if (names.insert(name).second) s.inbox.emplace_back(name, fmt::format("message {}", i));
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
void keep_within_a_command_line(std::vector<std::string>& args) {
  const std::size_t most = platform::kIsWindows ? 30000 : 1000000;
  std::size_t total = 0;
  for (const std::string& arg : args) total += arg.size() + 3;
  while (args.size() > 1 && total > most) {
    total -= args.back().size() + 3;
    args.pop_back();
  }
}

Axis arguments_axis() {
  return {"arguments",
          {{"whoami", Where::everywhere, [](Setup&, Choices&, auto&) {}},
           {"drawn arguments", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
              // Whole command lines of the tool's commands: whoami with any
              // arguments after it, list, --help, a poll.
              switch (c.below(4, "command")) {
                case 0: {
                  s.args = {"whoami"};
                  const std::size_t count = c.sometimes(5, "three hundred") ? 300 : c.size(0, 8, "arguments");
                  for (std::size_t i = 0; i < count; ++i) s.args.push_back(generated_argument(c));
                  keep_within_a_command_line(s.args);
                  break;
                }
                case 1:
                  s.args = {"list"};
                  if (c.sometimes(50, "--all")) s.args.push_back("--all");
                  break;
                case 2: s.args = {"--help"}; break;
                default:
                  s.args = poll_arguments(generated_id(c, true), std::to_string(c.size(1, 60, "interval")),
                                          c.sometimes(30, "--psyche"));
                  break;
              }
              told.push_back(fmt::format("arguments: {} after '{}'", s.args.size() - 1, s.args.front()));
            }}}};
}

}  // namespace

// ---------------------------------------------------------------------------
// Covering pairs

std::vector<std::vector<std::uint32_t>> pairwise_rows(const std::vector<std::uint32_t>& sizes, std::uint64_t seed) {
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
        gain = gain * 8 + static_cast<long>(random.below(8));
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

Setup generate_world(const WorldGenerator& generator, Choices& choices, std::vector<std::string>& told) {
  Setup setup = generator.base;
  std::vector<std::uint32_t> classes;
  for (const Axis& axis : generator.axes) {
    classes.push_back(choices.below(static_cast<std::uint32_t>(axis.classes.size()), axis.name));
  }
  for (std::size_t a = 0; a < generator.axes.size(); ++a) {
    generator.axes[a].classes[classes[a]].apply(setup, choices, told);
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
constexpr int kShrinkTries = 48;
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

std::vector<Variant> generated_variants(const std::function<WorldGenerator()>& make, Judge judge) {
  const auto generator = std::make_shared<const WorldGenerator>(here(make()));
  const std::uint64_t seed = generation_seed();
  std::vector<std::uint32_t> sizes;
  for (const Axis& axis : generator->axes) sizes.push_back(static_cast<std::uint32_t>(axis.classes.size()));
  const std::vector<std::vector<std::uint32_t>> rows = pairwise_rows(sizes, seed);
  std::size_t count = rows.size();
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
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<std::uint32_t> prefix = k < rows.size() ? rows[k] : std::vector<std::uint32_t>{};
    Choices choices(prefix, seed * 0x9E3779B97F4A7C15ULL + k + 1);
    std::vector<std::string> told;
    (void)generate_world(*generator, choices, told);
    std::vector<std::uint32_t> values = exact ? *exact : choices.values();
    const std::string name = fmt::format("generated world {} of seed {}", k, seed);
    variants.push_back(
        {name, "generated: " + joined_text(told), [generator, judge, originals, shrinking, values, name, seed, k] {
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
           if (!shrinking->exchange(true)) smallest = shrunk(*generator, judge, *originals, smallest, tries);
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
         }});
    (void)name;
  }
  return variants;
}

// ---------------------------------------------------------------------------
// The rules' generators

WorldGenerator trampoline_generator() {
  WorldGenerator g{pending_base({"whoami"}), {}};
  g.axes = {manifest_axis(), pending_install_axis(), home_axis(), start_axis(), host_links_axis(), arguments_axis()};
  g.axes.push_back({"copy's exit code",
                    {{"0", Where::everywhere, [](Setup&, Choices&, auto&) {}},
                     {"a drawn code", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
                        // A whoami's copy ends 0 or 1: the tool ends with 0 or 1 then.
                        const bool whoami = s.args.front() == "whoami";
                        s.copy_exit = std::to_string(whoami ? 1 : c.size(1, 255, "exit code"));
                        told.push_back(fmt::format("the copy ends with {}", s.copy_exit));
                      }}}});
  g.axes.push_back({"runs",
                    {{"one", Where::everywhere, [](Setup&, Choices&, auto&) {}},
                     {"the copy installed after a first run", Where::everywhere, [](Setup& s, Choices&, auto& told) {
                        // Not a poll: its first run would be the tool's own, which waits a pulse.
                        if (s.install && s.install_dir.empty() && s.args.front() != "poll") {
                          s.install = nothing_installed;
                          s.change = copy_installed;
                          told.push_back("runs: a first run finds no copy, then it is installed");
                        }
                      }}}});
  return g;
}

WorldGenerator pass_through_generator() {
  Setup base;
  base.name = "generated";
  WorldGenerator g{base, {}};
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
                     {"a drawn manifest that names none", Where::everywhere,
                      [](Setup& s, Choices& c, auto& told) {
                        // Drawn here to tell and fix the choices; replayed for the real places.
                        const std::vector<std::uint32_t> before = c.values();
                        (void)absent_manifest(c, "/decoy", told);
                        const std::vector<std::uint32_t> after = c.values();
                        const std::vector<std::uint32_t> drawn(
                            after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
                        s.decoy = true;
                        s.manifest = [drawn](const Places& places) {
                          Choices again(drawn);
                          std::vector<std::string> ignored;
                          return std::optional(absent_manifest(again, path_text(places.decoy_dir), ignored));
                        };
                      }},
                     {"nothing executable of the name there", Where::everywhere,
                      [](Setup& s, Choices& c, auto& told) {
                        s.manifest = standard_manifest(&Places::install_dir);
                        static const std::vector<std::pair<std::string, Install>> installs = [] {
                          std::vector<std::pair<std::string, Install>> all = {
                              {"nothing", nothing_installed},
                              {"a directory of the name", directory_of_the_name},
                              {"a copy in bin/", copy_in_a_subdirectory},
                              {"a copy with another suffix", copy_under_other_suffix}};
                          if (!platform::kIsWindows) {
                            all.emplace_back("a file of the name that may not be executed", plain_file_of_the_name);
                            all.emplace_back("a copy named in capitals", copy_under_other_case);
                          } else {
                            all.emplace_back("a copy with the suffix .com", copy_under_a_program_suffix);
                          }
                          if (symlinks_allowed()) {
                            all.emplace_back("a broken link of the name", broken_link_of_the_name);
                            all.emplace_back("a link of the name to a directory", link_to_a_directory_of_the_name);
                          }
                          return all;
                        }();
                        const auto& chosen = c.one_of(installs, "install");
                        s.install = chosen.second;
                        told.push_back(fmt::format("install: {}", chosen.first));
                      }},
                     {"the running tool", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
                        static const std::vector<std::pair<std::string, fs::path (*)(const fs::path&)>> spellings = {
                            {"as it is", [](const fs::path& d) { return d; }},
                            {"with '..'", [](const fs::path& d) { return d / ".." / d.filename(); }},
                            {"with '.'", [](const fs::path& d) { return d / "."; }},
                            {"doubled separator", doubled_separator}};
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
  g.axes.push_back(home_axis());
  g.axes.push_back(start_axis());
  g.axes.push_back(guard_axis(true));
  g.axes.push_back({"runs",
                    {{"one", Where::everywhere, [](Setup&, Choices&, auto&) {}},
                     {"a hand-over first, then the copy gone", Where::everywhere, [](Setup& s, Choices&, auto& told) {
                        // Only where nothing else was chosen at the install path.
                        if (s.install || s.manifest) return;
                        s.manifest = standard_manifest(&Places::install_dir);
                        s.install = recorder_copy;
                        s.change = copy_removed;
                        told.push_back("runs: a first run hands over, then the copy is removed");
                      }}}});
  return g;
}

WorldGenerator guard_generator() {
  WorldGenerator g{pending_base({"--help"}), {}};
  g.axes = {manifest_axis(), pending_install_axis(), home_axis(), start_axis(), host_links_axis()};
  g.axes.push_back({"command",
                    {{"--help", Where::everywhere, [](Setup&, Choices&, auto&) {}},
                     {"another command", Where::everywhere, [](Setup& s, Choices& c, auto& told) {
                        static const std::vector<std::string> commands = {"whoami", "list", "send", "-v", "--version"};
                        s.args = {c.one_of(commands, "command")};
                        const std::size_t more = c.size(0, 3, "arguments");
                        for (std::size_t i = 0; i < more; ++i) s.args.push_back(generated_argument(c));
                        keep_within_a_command_line(s.args);
                        told.push_back(fmt::format("command: {} and {} arguments", s.args.front(), more));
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
            start_axis(), registration_axis(), guard_axis(false)};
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
  g.axes = {manifest_axis(), pending_install_axis(), home_axis(), start_axis(), id_axis(false), interval_axis(60)};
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
  g.axes = {manifest_axis(), pending_install_axis(), home_axis(), start_axis(), id_axis(false), interval_axis(60)};
  return g;
}

WorldGenerator wrapped_pulse_generator() {
  Setup base;
  base.name = "generated";
  base.interval = "1";
  WorldGenerator g{base, {}};
  g.axes = {id_axis(), interval_axis(2), home_axis(), start_axis(), guard_axis(false)};
  g.axes[1].classes[0].name = "1";
  return g;
}

}  // namespace handoff_integration::contract
