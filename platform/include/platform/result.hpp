#pragma once
// The error convention of the OS layer: a call either yields its value or an
// Error that names the failed system call and carries the OS's own message.

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace platform {

// What kind of failure an Error is, for callers that act on it.
enum class ErrorKind {
  os,                // the OS refused a call
  thread_start,      // a helper thread could not be started
  invalid_argument,  // the caller passed something the OS cannot take
  run_ending,        // the run is ending and starts nothing new
  misuse,            // a step was taken out of order
  path_too_long,     // the program lies where the system cannot start it from
};

struct Error {
  std::string call;    // the system call or step that failed, e.g. "posix_spawn"
  int code = 0;        // the OS error number (errno or GetLastError)
  std::string detail;  // the OS message, and the path or argument involved
  ErrorKind kind = ErrorKind::os;

  // "{call}: {detail} (os error {code})"
  [[nodiscard]] std::string describe() const;
};

// Builds an Error for `call` from an errno value, with an optional subject
// (a path or a name) that is appended to the OS message.
Error errno_error(std::string call, int err, const std::string& subject = {});

// The same from an std::error_code (as std::filesystem reports them): its
// message, then the subject.
Error error_from(std::string call, const std::error_code& ec, const std::string& subject = {});

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  [[nodiscard]] const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace platform
