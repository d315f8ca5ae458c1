/*
 * Builds Error values from an errno number or a std::error_code and renders them as one line; both
 * builders append a non-empty subject to the system's message.
 */
#include <system_error>

#include <fmt/format.h>

#include "platform/result.hpp"

namespace platform {

std::string Error::describe() const {
  // Code 0 drops the number: "ReadFile: closed", without "(os error 0)".
  if (code == 0) return fmt::format("{}: {}", call, detail);
  return fmt::format("{}: {} (os error {})", call, detail, code);
}

Error errno_error(std::string call, int err, const std::string& subject) {
  std::string detail = std::generic_category().message(err);  // strerror is not thread-safe
  if (!subject.empty()) detail += ": " + subject;
  return Error{std::move(call), err, std::move(detail)};
}

Error error_from(std::string call, const std::error_code& ec, const std::string& subject) {
  std::string detail = ec.message();
  if (!subject.empty()) detail += ": " + subject;
  return Error{std::move(call), ec.value(), std::move(detail)};
}

}  // namespace platform
