/*
 * Turns failed checks into CaseFailure exceptions. fail_comparison builds a message and calls
 * fail, which stores message and place in the slot that t_caught points at, or writes a failure
 * report when there is none, and throws in both cases. catch_failure sets that slot while one body
 * runs; it is thread-local, so a failure on another thread does not land in it. debug_text quotes
 * text and escapes its invisible characters.
 */
#include "runner/check.hpp"

#include "capture.hpp"
#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/escape.hpp"

namespace runner {

std::string place_text(const SourcePlace& place) {
  std::string file = place.file;
  for (char& c : file) {
    if (c == '/' || c == '\\') c = platform::kPathSeparator;
  }
  return fmt::format("{}:{}:{}", file, place.line, place.column);
}

std::string first_line_of(std::string_view text) {
  constexpr std::size_t kLongest = 1024;
  std::string_view line = text.substr(0, text.find('\n'));
  // Past this return the line has more than kLongest bytes, so line[cut] stays in range. A
  // three-byte character at bytes 1023 to 1025 moves cut from 1024 to 1023 and is left out whole.
  if (line.size() <= kLongest) return std::string(line);
  // Cut before a character, not inside one.
  std::size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + " [...]";
}

namespace {

// Where a failure goes while catch_failure runs a body on this thread.
thread_local std::optional<CaughtFailure>* t_caught = nullptr;

}  // namespace

void fail(std::string message, SourcePlace place) {
  // The exception carries only this line, which must be taken before the message is moved from.
  std::string first_line = first_line_of(message);
  if (t_caught != nullptr) {
    t_caught->emplace(CaughtFailure{std::move(message), place});
  } else {
    capture::write_failure_report(std::move(message), place_text(place));
  }
  throw CaseFailure{std::move(first_line)};
}

std::optional<CaughtFailure> catch_failure(const std::function<void()>& body) {
  std::optional<CaughtFailure> caught;
  // Puts the outer slot back on every exit, also when body throws something else, so calls can
  // nest. A body that swallows the CaseFailure itself still yields the stored failure.
  struct Restore {
    std::optional<CaughtFailure>* previous;
    ~Restore() { t_caught = previous; }
  } restore{std::exchange(t_caught, &caught)};
  try {
    body();
  } catch (const CaseFailure&) {
    // The message and place are in `caught`.
  }
  return caught;
}

std::string debug_text(std::string_view text) {
  const platform::ValidUtf8 valid(text);
  std::string_view rest = valid.view();
  std::string out = "\"";
  while (!rest.empty()) {
    const auto [c, n] = platform::next_code_point(rest);
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        // Control characters (C0, DEL, C1) and the invisible format marks
        // that would hide in a message are shown by their code point.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
            (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF) {
          append_visible_escape(out, c);
        } else {
          out.append(rest.substr(0, n));
        }
    }
    rest.remove_prefix(n);
  }
  out += '"';
  return out;
}

namespace detail {

void fail_comparison(std::string_view op, const std::string& message, const std::string& left, const std::string& right,
                     SourcePlace place) {
  const std::string head = message.empty() ? fmt::format("assertion `left {} right` failed", op)
                                           : fmt::format("assertion `left {} right` failed: {}", op, message);
  // The labels are padded so that both values start in the same column.
  fail(fmt::format("{}\n  left: {}\n right: {}", head, left, right), place);
}

}  // namespace detail

}  // namespace runner
