/*
 * Builds Error values from errno numbers or a std::error_code, and turns them back into a
 * std::error_code or one line of text.
 */
#include <system_error>

#include <fmt/format.h>

#include "platform/result.hpp"

#include "system_message.hpp"

namespace platform {

namespace {

class Win32Category final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "win32"; }
  [[nodiscard]] std::string message(int code) const override { return win32_message(code); }
};

}  // namespace

// Error categories compare by address, so codes are equal only if they share this one static
// instance.
const std::error_category& win32_category() noexcept {
  static const Win32Category category;
  return category;
}

std::error_code Error::error_code() const {
  return {code, code_kind == CodeKind::win32 ? win32_category() : std::generic_category()};
}

std::string Error::describe() const {
  // Code 0 means there is no system number to show, so the suffix is left out.
  if (code == 0) return fmt::format("{}: {}", call, detail);
  return fmt::format("{}: {} (os error {})", call, detail, code);
}

Error errno_error(std::string call, int err, const std::string& subject) {
  std::string detail = std::generic_category().message(err);  // strerror is not thread-safe
  // On Linux, err 2 with subject "a/b" gives "No such file or directory: a/b".
  if (!subject.empty()) detail += ": " + subject;
  return Error{std::move(call), err, std::move(detail)};
}

Error error_from(std::string call, const std::error_code& ec, const std::string& subject) {
  std::string detail = ec.message();
  if (!subject.empty()) detail += ": " + subject;
  return Error{std::move(call), ec.value(), std::move(detail)};
}

}  // namespace platform
