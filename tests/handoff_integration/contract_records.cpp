/*
 * Reads back what a run left behind and words how it differs from what was expected.
 * recorded_arguments undoes the recorder's escapes line by line, and argument_difference can set
 * such a list against the expected one, both sides quoted alike by argument_list. text_after and
 * markers_name_exactly search text for a marker: the first cuts out the value behind it, the
 * second checks the id behind each one. Nothing is kept between calls, but text_after returns a
 * view into its argument, which must outlive the result.
 */
#include "contract_records.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fixtures.hpp"
#include "handoff/handoff.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"
#include "runner/check.hpp"
#include "tool_run.hpp"

namespace handoff_integration::contract {

namespace fs = std::filesystem;

namespace {

// A value of the record as the recorder escaped it: "\\n", "\\r" and "\\\\"
// stand for a line break, a carriage return and a backslash.
std::string recorded_value(std::string_view escaped) {
  std::string value;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    // A backslash that ends the text has no letter to go with it and is kept as it is.
    if (escaped[i] != '\\' || i + 1 == escaped.size()) {
      value += escaped[i];
      continue;
    }
    // Taking the pair in one step keeps an escaped backslash apart from a following 'n': two
    // backslashes and an 'n' give a backslash and an 'n', not a line break.
    const char next = escaped[++i];
    value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return value;
}

// An argument as a reader can tell it apart: quoted with escapes, each byte
// that is not part of a UTF-8 character as "\xNN".
std::string shown_argument(std::string_view arg) {
  if (platform::is_valid_utf8(arg)) return runner::debug_text(arg);
  std::string out = "\"";
  for (std::string_view rest = arg; !rest.empty();) {
    const auto [c, n] = platform::next_code_point(rest);
    const std::string_view piece = rest.substr(0, n);
    // U+FFFD comes back for a malformed byte, but may also stand in the argument itself as EF BF
    // BD; only the bytes tell the two apart.
    if (c == 0xFFFD && !piece.starts_with("\xEF\xBF\xBD")) {
      for (const char byte : piece) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(byte));
    } else {
      const std::string quoted = runner::debug_text(piece);
      // Drops the quotes debug_text puts around each piece, since `out` has its own pair.
      out.append(quoted, 1, quoted.size() - 2);
    }
    rest.remove_prefix(n);
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> recorded_arguments(std::string_view record) {
  std::vector<std::string> args;
  for (std::size_t start = 0; start < record.size();) {
    // Without a last line break, find gives npos and min turns it into the size; `start` then
    // lands one past the end and the loop stops.
    const std::size_t end = std::min(record.find('\n', start), record.size());
    const std::string_view line = record.substr(start, end - start);
    if (line.starts_with("arg ")) args.push_back(recorded_value(line.substr(4)));
    start = end + 1;
  }
  return args;
}

std::optional<std::string_view> text_after(std::string_view text, std::string_view marker, std::size_t lines) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  std::size_t end = 0;
  for (std::size_t line = 0; line < lines && end != std::string_view::npos; ++line) {
    // With `lines` 2 the second search starts behind the first line break, so `end` is the second
    // one. If the text runs out first, `end` stays npos and the substr below takes all that is
    // left.
    end = rest.find('\n', line == 0 ? 0 : end + 1);
  }
  rest = rest.substr(0, end);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front()) {
    rest = rest.substr(1, rest.size() - 2);
  }
  return rest;
}

bool names_file(std::string_view text, const fs::path& file) {
  return contains(text, path_text(file)) || handoff::is_same_file(platform::path_from_utf8(text), file);
}

bool markers_name_exactly(std::string_view text, std::string_view marker, std::string_view id) {
  bool found = false;
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    const std::string_view rest = text.substr(at + marker.size());
    if (!rest.starts_with(id)) return false;
    // With the id "ab", a marker followed by "abc" leaves "c" here and fails.
    const std::string_view after = rest.substr(id.size());
    if (!after.empty() && after.front() != '\n' && after.front() != '\r' && after.front() != ' ' &&
        after.front() != '\t') {
      return false;
    }
    found = true;
  }
  return found;
}

std::string argument_list(const std::vector<std::string>& args) {
  std::vector<std::string> shown;
  shown.reserve(args.size());
  for (const std::string& arg : args) shown.push_back(shown_argument(arg));
  return fmt::format("[{}]", fmt::join(shown, ", "));
}

std::string argument_difference(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  constexpr std::size_t kWhole = 2048;
  const std::string expected_text = argument_list(expected);
  const std::string got_text = argument_list(got);
  // The limit counts both shown texts together, escapes and quotes included.
  if (expected_text.size() + got_text.size() <= kWhole) {
    return fmt::format("the original arguments {}; it got {}", expected_text, got_text);
  }
  // mismatch stops at the end of the shorter list, so `at` may equal one list's size; shown_at
  // then says "nothing" instead of reading past the end.
  const auto first_difference = std::ranges::mismatch(expected, got);
  const auto at = static_cast<std::size_t>(first_difference.in1 - expected.begin());
  const auto shown_at = [](const std::vector<std::string>& args, std::size_t i) {
    if (i == args.size()) return std::string("nothing");
    std::string text = shown_argument(args[i]);
    // The cut is made in the quoted text, while the size given is that of the raw argument.
    if (text.size() > 200) text = fmt::format("{}... ({} bytes)", text.substr(0, 200), args[i].size());
    return text;
  };
  return fmt::format("the original {} arguments; it got {}, the first difference at argument {}: {} expected, {} got",
                     expected.size(), got.size(), at, shown_at(expected, at), shown_at(got, at));
}

}  // namespace handoff_integration::contract
