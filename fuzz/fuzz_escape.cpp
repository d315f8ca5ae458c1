// The report escapers: a JSON string body parses back to the (repaired)
// input, and the JUnit character data stays on one line and reads back to the
// input with the characters that XML forbids shown visibly.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"
#include "runner/escape.hpp"

namespace {

// Reads character data as an XML parser would: the text of each CDATA
// section, &#xA; as a line feed and &#xD; as a carriage return.
std::string read_back(const std::string& xml) {
  std::string out;
  std::size_t at = 0;
  while (at < xml.size()) {
    if (xml.compare(at, 9, "<![CDATA[") == 0) {
      const auto end = xml.find("]]>", at + 9);
      if (end == std::string::npos) __builtin_trap();
      out += xml.substr(at + 9, end - at - 9);
      at = end + 3;
    } else if (xml.compare(at, 5, "&#xA;") == 0) {
      out += '\n';
      at += 5;
    } else if (xml.compare(at, 5, "&#xD;") == 0) {
      out += '\r';
      at += 5;
    } else {
      __builtin_trap();  // nothing else may stand between sections
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string repaired = platform::to_valid_utf8(bytes);

  const auto parsed = nlohmann::json::parse("\"" + runner::json_escape(bytes) + "\"", nullptr, false);
  if (parsed.is_discarded() || parsed.get<std::string>() != repaired) __builtin_trap();

  const std::string xml = runner::junit_cdata(bytes);
  if (xml.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  const std::string back = read_back(xml);
  // Without characters that XML forbids the text comes back exactly.
  bool plain = true;
  for (const char c : repaired) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || repaired.find("\xEF\xBF\xBE") != std::string::npos ||
        repaired.find("\xEF\xBF\xBF") != std::string::npos) {
      plain = false;
    }
  }
  if (plain && back != repaired) __builtin_trap();
  return 0;
}
