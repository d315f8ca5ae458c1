// Standard streams on Windows. A pipe or a file gets the bytes as given,
// through the C runtime in binary mode. A console would decode bytes with its
// output code page (437, 850 or 1252 unless someone changed it, and shared
// with every other process on that console), so it gets the text as UTF-16
// through WriteConsoleW instead, as it was written whatever the code page.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/standard_streams.hpp"
#include "platform/utf8.hpp"

namespace platform {

namespace {

// What the last failed write of a standard stream left, taken at once: later
// calls overwrite the system's last error.
std::atomic<int> g_write_errno{0};
std::atomic<DWORD> g_write_code{0};

// The console behind one standard stream, if it is one, and the text on its
// way there.
class ConsoleText {
 public:
  explicit ConsoleText(DWORD id) {
    HANDLE handle = GetStdHandle(id);
    DWORD mode = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) console_ = handle;
  }

  [[nodiscard]] bool is_console() const { return console_ != nullptr; }

  bool write(std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    return write_wide(text_.take(bytes));
  }

  // A character still cut when the writer flushes will not be completed.
  bool flush() {
    const std::lock_guard lock(mutex_);
    return write_wide(text_.finish());
  }

 private:
  bool write_wide(std::u16string_view text) const {
    // Older consoles take a limited amount at once; a chunk never ends
    // between the two halves of a surrogate pair.
    constexpr std::size_t kChunk = 8192;
    while (!text.empty()) {
      std::size_t n = std::min(text.size(), kChunk);
      if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
      DWORD written = 0;
      if (!WriteConsoleW(console_, text.data(), static_cast<DWORD>(n), &written, nullptr) || written == 0) {
        remember_failed_write();
        return false;
      }
      text.remove_prefix(written);
    }
    return true;
  }

  HANDLE console_ = nullptr;
  std::mutex mutex_;
  PiecewiseUtf16 text_;
};

// Told once per stream, at its first use; never destroyed, as threads that
// the run abandoned may still write while the process ends.
ConsoleText& console_text(StandardStream stream) {
  static ConsoleText* const output = new ConsoleText(STD_OUTPUT_HANDLE);
  static ConsoleText* const error = new ConsoleText(STD_ERROR_HANDLE);
  return stream == StandardStream::output ? *output : *error;
}

std::FILE* c_stream(StandardStream stream) { return stream == StandardStream::output ? stdout : stderr; }

}  // namespace

void use_binary_stdio() noexcept {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void remember_failed_write() noexcept {
  g_write_errno = errno;
  g_write_code = GetLastError();
}

bool write_standard(StandardStream stream, std::string_view bytes) noexcept {
  try {
    if (ConsoleText& console = console_text(stream); console.is_console()) return console.write(bytes);
  } catch (...) {
    // Out of memory for the conversion: the bytes go as they are.
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), c_stream(stream)) == bytes.size()) return true;
  remember_failed_write();
  return false;
}

bool flush_standard(StandardStream stream) noexcept {
  try {
    if (ConsoleText& console = console_text(stream); console.is_console()) return console.flush();
  } catch (...) {
  }
  if (std::fflush(c_stream(stream)) == 0) return true;
  remember_failed_write();
  return false;
}

int last_stdout_write_error() noexcept {
  // The C runtime reports a write to a pipe whose reader has gone as EINVAL;
  // the system's own code tells what happened.
  const DWORD code = g_write_code;
  if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED) return EPIPE;
  const int err = g_write_errno;
  return err != 0 ? err : errno;
}

}  // namespace platform
