#include "contract_shapes.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "fixtures.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/escape.hpp"

namespace handoff_integration::contract {

namespace {

// A Windows path holds backslashes, which would start escapes or break the JSON if they were put
// in as they are.
std::string escaped(const fs::path& path) { return runner::json_escape(path_text(path)); }

// Replaces "@DIR@", "@DECOY@", "@TOOL_DIR@" in `shape` by the escaped places.
std::string fill(std::string_view shape, const Places& places) {
  std::string text(shape);
  const std::pair<std::string_view, const fs::path*> slots[] = {
      {"@DIR@", &places.install_dir}, {"@DECOY@", &places.decoy_dir}, {"@TOOL_DIR@", &places.tool_dir}};
  for (const auto& [slot, path] : slots) {
    // "@DIR@" does not match inside "@TOOL_DIR@", because an underscore and not an '@' stands
    // before its "DIR@".
    for (std::size_t at = text.find(slot); at != std::string::npos; at = text.find(slot, at)) {
      const std::string value = escaped(*path);
      text.replace(at, slot.size(), value);
      // Going on behind the inserted path keeps a path that holds the slot's own text from being
      // replaced over and over.
      at += value.size();
    }
  }
  return text;
}

// A JSON text of `text` in which every character but '/' is a \u escape (a
// pair for those beyond the first plane) and every '/' is "\/".
std::string json_with_unicode_escapes(std::string_view text) {
  std::string out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto [c, n] = platform::next_code_point(rest);
    if (c == U'/') {
      out += "\\/";
    } else if (c < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      const char32_t v = c - 0x10000;
      out += fmt::format("\\u{:04X}\\u{:04X}", static_cast<unsigned>(0xD800 + (v >> 10)),
                         static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
    rest.remove_prefix(n);
  }
  return out;
}

// Past any buffer of a few KiB: the tool's record comes after two thousand
// other plugins, each with a note of a hundred letters.
std::optional<std::string> large_manifest(const Places& places) {
  std::string text = R"({"version":2,"plugins":{)";
  const std::string note(100, 'n');
  for (int i = 0; i < 2000; ++i) {
    // fmt turns each doubled brace into one. An entry is 165 bytes long, so two thousand of them
    // make 330,000, more than 300 KiB (307,200). The comma at the end of each is right even after
    // the last, since the tool's record follows.
    text += fmt::format(R"("plugin-{:04}@mp":[{{"installPath":"/opt/plugins/{:04}","note":"{}"}}],)", i, i, note);
  }
  return text + fmt::format(R"("zarn@mokett":[{{"installPath":"{}"}}]}}}})", escaped(places.install_dir));
}

std::optional<std::string> long_record_manifest(const Places& places) {
  // The note comes first on purpose: 65,536 letters have to be read past, within the record
  // itself, before the path appears.
  return fmt::format(R"({{"version":2,"plugins":{{"zarn@mokett":[{{"note":"{}","installPath":"{}"}}]}}}})",
                     std::string(64 * 1024, 'n'), escaped(places.install_dir));
}

}  // namespace

ManifestShape shape(std::string text) {
  // The text moves into the returned function, which may run long after this call. fill works on a
  // copy, so the same shape can be used for several runs with different places.
  return [text = std::move(text)](const Places& places) { return std::optional(fill(text, places)); };
}

ManifestShape standard_manifest(fs::path Places::*dir) {
  // A pointer to member picks which directory to name while no Places exists yet;
  // &Places::install_dir and &Places::program_dir are both used this way.
  return [dir](const Places& places) { return std::optional(manifest_json(places.*dir)); };
}

ManifestShape manifest_naming(std::function<fs::path(const Places&)> install_path) {
  // For paths that are no plain field of Places, such as a directory below one; `install_path` is
  // called anew with the places of each run.
  return [install_path = std::move(install_path)](const Places& places) {
    return std::optional(manifest_json(install_path(places)));
  };
}

ManifestShape other_plugin_with_a_copy() {
  // Only the other plugin has a record, and it names the decoy: a reader that takes the first
  // installPath it meets ends up there.
  return shape(R"({"version":2,"plugins":{"other@mp":[{"installPath":"@DECOY@"}]}})");
}

std::optional<std::string> escaped_manifest(const Places& places) {
  return fmt::format(R"({{"version":2,"plugins":{{"zarn@mokett":[{{"installPath":"{}"}}]}}}})",
                     json_with_unicode_escapes(path_text(places.install_dir)));
}

std::vector<NamedShape> naming_shapes() {
  std::vector<NamedShape> all = {
      {"a manifest of version 1", shape(R"({"version":1,"plugins":{"zarn@mokett":[{"installPath":"@DIR@"}]}})")},
      {"a manifest without a version", shape(R"({"plugins":{"zarn@mokett":[{"installPath":"@DIR@"}]}})")},
      {"a manifest with its members in another order and others beside them",
       shape(R"({"plugins":{"other@mp":[{"installPath":"/elsewhere"}],"zarn@mokett":[{"scope":"user",)"
             R"("installPath":"@DIR@","extra":{"a":[1,2,null]}}],"zz@last":[]},"version":2,"note":true})")},
      {"a manifest written over several indented lines",
       shape("{\r\n  \"version\": 2,\r\n  \"plugins\": {\r\n    \"zarn@mokett\": [\r\n      {\r\n        "
             "\"installPath\" : \"@DIR@\" ,\r\n        \"version\": \"1.8.5\"\r\n      }\r\n    ]\r\n  }\r\n}\r\n")},
      {"a manifest whose further records name another copy",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"@DIR@","version":"1.0.0"},)"
             R"({"installPath":"@DECOY@","version":"9.9.9"}]}})"),
       true},
      {"an install path written with \\u escapes and '\\/'", escaped_manifest},
      {"a manifest of over 300 KiB, the tool's record after two thousand other plugins", large_manifest},
      {"the tool's record with a note of 64 KiB before its installPath", long_record_manifest},
      {"the keys written with \\u escapes",
       shape(R"({"version":2,"plugins":{"zarn\u0040mokett":[{"install\u0050ath":"@DIR@"}]}})")},
      {"an install path with a trailing separator",
       [](const Places& places) {
         return std::optional(manifest_json(
             platform::path_from_utf8(native_text(places.install_dir) + std::string(1, platform::kPathSeparator))));
       }},
      {"an install path with a '..' piece",
       [](const Places& places) {
         return std::optional(manifest_json(places.install_dir / ".." / places.install_dir.filename()));
       }},
      {"an install path with a '.' piece",
       [](const Places& places) {
         return std::optional(manifest_json(places.install_dir.parent_path() / "." / places.install_dir.filename()));
       }},
      {"an install path with a doubled separator",
       [](const Places& places) { return std::optional(manifest_json(doubled_separator(places.install_dir))); }},
  };
  if (platform::kIsWindows) {
    all.push_back({"an install path written with forward slashes", [](const Places& places) {
                     std::string text = path_text(places.install_dir);
                     std::replace(text.begin(), text.end(), '\\', '/');
                     return std::optional(manifest_json(platform::path_from_utf8(text)));
                   }});
  }
  return all;
}

std::vector<NamedShape> absent_shapes() {
  return {
      {"a manifest without zarn@mokett whose other plugin holds a copy", other_plugin_with_a_copy(), true},
      {"zarn@mokett naming a directory without the tool after another plugin that holds a copy",
       [](const Places& places) {
         return std::optional(
             plugins_manifest_json({{"other@mp", places.decoy_dir}, {"zarn@mokett", places.install_dir}}));
       },
       true},
      {"the plugin key in other letter case",
       shape(R"({"version":2,"plugins":{"ZARN@mokett":[{"installPath":"@DECOY@"}]}})"), true},
      {"the plugin key with a trailing blank",
       shape(R"({"version":2,"plugins":{"zarn@mokett ":[{"installPath":"@DECOY@"}]}})"), true},
      {"'Plugins' instead of 'plugins'",
       shape(R"({"version":2,"Plugins":{"zarn@mokett":[{"installPath":"@DECOY@"}]}})"), true},
      {"'installpath' instead of 'installPath'",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installpath":"@DECOY@"}]}})"), true},
      {"an empty record list", shape(R"({"version":2,"plugins":{"zarn@mokett":[]}})")},
      {"a first record without installPath before one that names a copy",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"version":"1.8.5"},{"installPath":"@DECOY@"}]}})"), true},
      {"a first record that is null before one that names a copy",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[null,{"installPath":"@DECOY@"}]}})"), true},
      {"an installPath that is a list holding a copy's directory",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":["@DECOY@"]}]}})"), true},
      {"an installPath that is an object",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":{"path":"@DECOY@"}}]}})"), true},
      {"an installPath that is a number", shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":7}]}})")},
      {"zarn@mokett as one record, not a list",
       shape(R"({"version":2,"plugins":{"zarn@mokett":{"installPath":"@DECOY@"}}})"), true},
      {"plugins as a list", shape(R"({"version":2,"plugins":[{"zarn@mokett":[{"installPath":"@DECOY@"}]}]})"), true},
      {"a manifest that is a list", shape(R"([{"plugins":{"zarn@mokett":[{"installPath":"@DECOY@"}]}}])"), true},
      {"a manifest cut short", shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"@DECOY@")"), true},
      {"a manifest followed by a second document",
       shape(R"({"version":2,"plugins":{}} {"plugins":{"zarn@mokett":[{"installPath":"@DECOY@"}]}})"), true},
      {"a manifest naming a copy, followed by a second document",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"@DECOY@"}]}} {"version":2})"), true},
      {"a manifest naming a copy, followed by a word",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"@DECOY@"}]}})"
             "\nend"),
       true},
      {"a manifest quoted with single quotes",
       shape(R"({'version':2,'plugins':{'zarn@mokett':[{'installPath':'@DECOY@'}]}})"), true},
      {"an empty manifest file", shape("")},
      {"a manifest with a trailing comma",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"@DECOY@",}]}})"), true},
      {"a manifest with a comment",
       shape("{\"version\":2, // the host's plugins\n\"plugins\":{\"zarn@mokett\":[{\"installPath\":\"@DECOY@\"}]}}"),
       true},
      {"a manifest cut before its last brace",
       shape(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"@DECOY@"}]})"), true},
  };
}

}  // namespace handoff_integration::contract
