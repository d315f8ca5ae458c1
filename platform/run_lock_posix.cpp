// Run locks on POSIX: flock on a descriptor opened close-on-exec. flock
// belongs to the open file, so even a second open in this same process
// cannot take a lock that this process holds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/run_lock.hpp"

namespace platform::run_lock {

namespace fs = std::filesystem;

namespace {

// Whether `file` still names the file open at `fd` (another run may have
// removed it between our open and our lock).
bool still_named(int fd, const fs::path& file) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(file.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

int lock_now(int fd) {
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result<LockFile> LockFile::create(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno_error("open", errno, file.string());
  LockFile lock(fd, file);
  if (lock_now(fd) != 0) return errno_error("flock", errno, file.string());
  if (!still_named(fd, file)) return errno_error("flock", ENOENT, file.string());
  return lock;
}

std::optional<LockFile> LockFile::take_abandoned(const fs::path& file) {
  // Non-blocking: a FIFO of that name must not hold up the run.
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  LockFile lock(fd, file);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  if (lock_now(fd) != 0 || !still_named(fd, file)) return std::nullopt;
  return lock;
}

LockFile::LockFile(LockFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

LockFile::~LockFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::string> LockFile::read_all() {
  const int fd = static_cast<int>(handle_);
  std::string content;
  std::array<char, 4096> buffer{};
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("read", errno, path_.string());
    if (n == 0) return content;
    content.append(buffer.data(), static_cast<std::size_t>(n));
    at += n;
  }
}

Status LockFile::append(std::string_view line) {
  const int fd = static_cast<int>(handle_);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno_error("stat", errno, path_.string());
  off_t at = info.st_size;
  while (!line.empty()) {
    const ssize_t n = ::pwrite(fd, line.data(), line.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("write", errno, path_.string());
    line.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return ok_status();
}

void LockFile::remove() noexcept {
  if (handle_ < 0) return;
  ::unlink(path_.c_str());
  ::close(static_cast<int>(std::exchange(handle_, -1)));
}

bool is_own_directory(const fs::path& path) noexcept {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace platform::run_lock
