// Standard streams on POSIX: write(2) straight to descriptors 1 and 2, with
// no buffer of the C library in between.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/standard_streams.hpp"

namespace platform {

void use_binary_stdio() noexcept {}

namespace {

std::atomic<int> g_write_errno{0};

}  // namespace

void remember_failed_write() noexcept { g_write_errno = errno; }

bool write_standard(StandardStream stream, std::string_view bytes) noexcept {
  const int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Left non-blocking by the parent: wait until the reader makes room.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    remember_failed_write();
    return false;
  }
  return true;
}

bool flush_standard(StandardStream /*stream*/) noexcept { return true; }

int last_stdout_write_error() noexcept {
  const int err = g_write_errno;
  return err != 0 ? err : errno;
}

}  // namespace platform
