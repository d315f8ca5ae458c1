#pragma once
// The checks that cases are made of. A failed check writes the failure report
// into the case's output and ends the case by throwing CaseFailure; the
// destructors of the case's objects then run on the way out.

#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace runner {

// Where a check stands in the source: file (relative to the project root),
// line and column.
struct SourcePlace {
  const char* file;
  unsigned line;
  unsigned column;

#if __has_builtin(__builtin_COLUMN)
  // Clang: the builtins give the caller's place (its library lacks std::source_location).
  static constexpr SourcePlace current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                       unsigned column = __builtin_COLUMN()) noexcept {
    return {file, line, column};
  }
#else
  static constexpr SourcePlace current(std::source_location here = std::source_location::current()) noexcept {
    return {here.file_name(), here.line(), here.column()};
  }
#endif
};

// Thrown by a failed check after its report (with the message) was written
// into the case's output. Cases never catch it.
struct CaseFailure {
  // The message's first line, for reports that show a reason beside the
  // output; shortened to about a kilobyte (a quoted output can be huge).
  std::string first_line;
};

// A failure text kept as its format and its arguments until a check fails:
// only then is it formatted, straight into one string of the right size, so a
// passing check costs nothing and a message that quotes a large output is
// built once, never copied on the way. It refers to its arguments: use it in
// the call that makes it.
template <class... T>
class FailureText {
 public:
  explicit FailureText(fmt::format_string<T...> format, const T&... args) : format_(format), args_(args...) {}
  FailureText(const FailureText&) = delete;
  FailureText& operator=(const FailureText&) = delete;
  ~FailureText() = default;

  std::string operator()() const {
    return std::apply(
        [this](const T&... args) {
          std::string out;
          out.reserve(fmt::formatted_size(fmt::runtime(format_), args...));
          fmt::vformat_to(std::back_inserter(out), format_, fmt::make_format_args(args...));
          return out;
        },
        args_);
  }

 private:
  fmt::string_view format_;
  std::tuple<const T&...> args_;
};

template <class... T>
FailureText<T...> failure_text(fmt::format_string<T...> format, const T&... args) {
  return FailureText<T...>(format, args...);
}

// A check's own message: a fixed text, or a callable that makes the text
// (failure_text, a lambda), called only when the check fails. A string made
// for the call is refused: it would be built whether the check fails or not.
template <class M>
concept Message = (std::is_convertible_v<M, std::string_view> &&
                   !(std::is_same_v<std::remove_cvref_t<M>, std::string> && !std::is_lvalue_reference_v<M>)) ||
                  std::is_invocable_r_v<std::string, std::remove_reference_t<M>&>;

// The text of a message, made now.
template <class M>
std::string message_text(M& message) {
  if constexpr (std::is_invocable_v<M&>) {
    return message();
  } else {
    return std::string(std::string_view(message));
  }
}

// The first line of a failure text, shortened to about a kilobyte.
std::string first_line_of(std::string_view text);

// "{file}:{line}:{column}", the file with the platform's separator.
std::string place_text(const SourcePlace& place);

// Writes the failure report for `message` at `place` and ends the case.
[[noreturn]] void fail(std::string message, SourcePlace place = SourcePlace::current());

// A failed check whose report was held back: its message and place.
struct CaughtFailure {
  std::string message;
  SourcePlace place;
};

// Runs `body` on the calling thread. A check that fails inside it writes no
// report and ends only `body`; its message and place are returned. For work
// that a case spreads over threads of its own and judges when all are done.
std::optional<CaughtFailure> catch_failure(const std::function<void()>& body);

// The one sentence for a setup step that met an error where none was expected.
inline constexpr std::string_view SETUP_FAILURE_TEXT = "a setup step failed where success was required";
// The one sentence for a setup step that found no value where one was required.
inline constexpr std::string_view MISSING_VALUE_TEXT = "a setup step found no value where one was required";

// The debugging form of compared values: integers in signed decimal, texts
// quoted with escapes, None or Some(...) for optionals.
std::string debug_text(std::string_view text);

template <class T>
std::string debug_form(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return fmt::format("{}", value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return debug_text(std::string_view(value));
  } else {
    if (!value) return "None";
    return "Some(" + debug_form(*value) + ")";
  }
}

namespace detail {

[[noreturn]] void fail_comparison(std::string_view op, const std::string& message, const std::string& left,
                                  const std::string& right, SourcePlace place);

template <class L, class R, class M>
void check_compare(bool equal_wanted, const L& left, const R& right, M& message, SourcePlace place) {
  if ((left == right) == equal_wanted) return;
  fail_comparison(equal_wanted ? "==" : "!=", message_text(message), debug_form(left), debug_form(right), place);
}

}  // namespace detail

// Equality and inequality checks, optionally with a message of the case's own.
template <class L, class R>
void check_eq(const L& left, const R& right, SourcePlace place = SourcePlace::current()) {
  detail::check_compare(true, left, right, "", place);
}
template <class L, class R, Message M>
void check_eq(const L& left, const R& right, M&& message, SourcePlace place = SourcePlace::current()) {
  detail::check_compare(true, left, right, message, place);
}
template <class L, class R>
void check_ne(const L& left, const R& right, SourcePlace place = SourcePlace::current()) {
  detail::check_compare(false, left, right, "", place);
}
template <class L, class R, Message M>
void check_ne(const L& left, const R& right, M&& message, SourcePlace place = SourcePlace::current()) {
  detail::check_compare(false, left, right, message, place);
}

// Condition check with the case's own message.
template <Message M>
void check(bool condition, M&& message, SourcePlace place = SourcePlace::current()) {
  if (!condition) fail(message_text(message), place);
}

// Condition check without a message: the text of the condition as the case
// states it follows "assertion failed: ".
#define CHECK_THAT(condition, expression_text) \
  ::runner::check((condition), [&] { return std::string("assertion failed: ") + (expression_text); })
#define CHECK(condition) CHECK_THAT(condition, #condition)

// Setup steps that must not fail. `result` is anything with a bool conversion
// and an error() that has describe() (platform::Result); an optional, which
// has no error to name, goes through must_have.
template <class R>
auto must(R result, std::string_view message = SETUP_FAILURE_TEXT, SourcePlace place = SourcePlace::current())
    -> std::remove_cvref_t<decltype(*result)> {
  if (!result) fail(fmt::format("{}: {}", message, result.error().describe()), place);
  return std::move(*result);
}

template <class T>
T must_have(std::optional<T> value, SourcePlace place = SourcePlace::current()) {
  if (!value) fail(std::string(MISSING_VALUE_TEXT), place);
  return std::move(*value);
}

}  // namespace runner
