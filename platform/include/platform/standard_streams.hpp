#pragma once
// The process's standard output and error as the runner writes them: bytes
// to a pipe or a file exactly as given; on a Windows console, text.

#include <string_view>

namespace platform {

// Makes standard output and error write bytes as given: no line-break
// translation on Windows; nothing to do on POSIX.
void use_binary_stdio() noexcept;

// Called right after a write to a standard stream failed: keeps what the
// system said before later calls overwrite it.
void remember_failed_write() noexcept;

enum class StandardStream { output, error };

// Writes all of `bytes` to standard output or error. A stream that the parent
// left non-blocking is waited for when full, not failed. On a Windows console
// the bytes are UTF-8 text shown as such, whatever the console's code page:
// each complete character goes at once, a character cut at the end of
// `bytes` waits for its rest, and ill-formed bytes show as U+FFFD. false when
// a write failed; what the system said is kept for last_stdout_write_error.
bool write_standard(StandardStream stream, std::string_view bytes) noexcept;

// Hands what write_standard keeps in the C runtime's buffer to the system
// (Windows); nothing to do where it writes unbuffered (POSIX).
bool flush_standard(StandardStream stream) noexcept;

// The error number of the last failed write to a standard stream; a pipe
// whose reader has gone reads as EPIPE on every platform (the Windows C
// runtime reports it as EINVAL).
int last_stdout_write_error() noexcept;

}  // namespace platform
