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

// Which numbering an Error's code is in.
enum class CodeKind {
  errno_value,  // an errno value (also what the C and C++ libraries report on Windows)
  win32,        // a Windows system error code (GetLastError)
};

struct Error {
  std::string call;    // the system call or step that failed, e.g. "posix_spawn"
  int code = 0;        // the error number, in the numbering `code_kind` names
  std::string detail;  // the OS message, and the path or argument involved
  ErrorKind kind = ErrorKind::os;
  CodeKind code_kind = CodeKind::errno_value;

  // "{call}: {detail} (os error {code})"
  [[nodiscard]] std::string describe() const;

  // The code in the category of its numbering, whose message() is the text
  // for that code: the errno text, or the system's own text of a Win32 code.
  [[nodiscard]] std::error_code error_code() const;
};

// The category of Windows system error codes. Its messages are the system's
// own; elsewhere (where no such code arises) "Windows error {code}".
const std::error_category& win32_category() noexcept;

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
