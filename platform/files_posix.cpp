// POSIX files: open(2) with O_CLOEXEC, and a plain read/write copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "child.hpp"
#include "platform/files.hpp"
#include "posix_fd.hpp"

namespace platform {

namespace {

// Reads, writes and copies files through raw descriptors, and answers questions about paths and
// directories. Writers take their descriptor from open_for_writing, which creates or empties the
// file, and send their bytes through write_all, which hands back a plain error number for the
// caller to turn into an Error with its own subject. The functions share no state here, but
// copy_executable holds the lock from spawn_lock while its target is open.
int open_for_writing(const std::filesystem::path& file, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes everything; 0 or the error number.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked: of 100 bytes with 60 taken, the view shrinks to the
    // last 40 and the loop goes round again.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& file) {
  int fd = -1;
  do {
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const posix::Fd in(fd);
  if (in.get() < 0) return errno_error("open", errno, file.string());
  std::string content;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("read", errno, file.string());
    // The end is a read of 0 bytes, not a size asked for beforehand, so a file that grows
    // meanwhile is still read on.
    if (n == 0) return content;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

Status write_file(const std::filesystem::path& file, std::string_view bytes) {
  posix::Fd out(open_for_writing(file, 0666));
  if (out.get() < 0) return errno_error("open", errno, file.string());
  if (const int err = write_all(out.get(), bytes); err != 0) return errno_error("write", err, file.string());
  // Some file systems report a failed write only at close, so success is told only after this
  // check.
  if (const int err = out.close_checked(); err != 0) return errno_error("close", err, file.string());
  return ok_status();
}

Status copy_executable(const std::filesystem::path& source, const std::filesystem::path& target) {
  posix::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno_error("open", errno, source.string());
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return errno_error("stat", errno, source.string());
  const mode_t mode = info.st_mode & 07777;

  // Declared before `out`, so it is released after `out` is destroyed. O_CLOEXEC alone would not
  // do: a forked child holds a copy of the descriptor until its exec, and Linux refuses to run a
  // file that is open for writing.
  const std::unique_lock no_spawns(spawn_lock());
  posix::Fd out(open_for_writing(target, mode));
  if (out.get() < 0) return errno_error("open", errno, target.string());
  // A file that existed keeps its old permissions through O_TRUNC.
  struct stat target_info {};
  // A new file also needs this, as the umask cuts the mode given to open: 0755 under umask 077 is
  // created as 0700. A target that is not a regular file, such as a device, keeps its mode.
  if (::fstat(out.get(), &target_info) == 0 && S_ISREG(target_info.st_mode) && ::fchmod(out.get(), mode) != 0) {
    return errno_error("chmod", errno, target.string());
  }
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("read", errno, source.string());
    if (n == 0) break;
    if (const int err = write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))); err != 0) {
      return errno_error("write", err, target.string());
    }
  }
  if (const int err = out.close_checked(); err != 0) return errno_error("close", err, target.string());
  return ok_status();
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& file) {
  const int fd = open_for_writing(file, 0666);
  if (fd < 0) return errno_error("open", errno, file.string());
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed before its handle is overwritten; -1 marks an object that
    // owns nothing.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status OutputFile::write(std::string_view bytes) {
  if (const int err = write_all(static_cast<int>(handle_), bytes); err != 0) return errno_error("write", err);
  return ok_status();
}

bool is_executable_file(const std::filesystem::path& path) noexcept {
  struct stat info {};
  // stat follows links, so a link to a program counts. Directories often carry execute permission
  // too, hence the test for a regular file.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<bool> create_directory_exclusive(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  // mkdir tests and creates in one step, so of two processes trying one name only one gets true.
  if (errno == EEXIST) return false;
  return errno_error("mkdir", errno, path.string());
}

bool allows_programs(const std::filesystem::path& dir) noexcept {
  struct statvfs info {};
  return ::statvfs(dir.c_str(), &info) != 0 || (info.f_flag & ST_NOEXEC) == 0;
}

Result<std::filesystem::path> temp_directory() {
  std::filesystem::path base = "/tmp";
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      base = value;
      break;
    }
  }
  std::error_code ec;
  // A relative TMPDIR of "t" in /work becomes /work/t. If absolute fails it gives an empty path,
  // which the stat below turns into an Error.
  if (base.is_relative()) base = std::filesystem::absolute(base, ec);
  struct stat info {};
  if (::stat(base.c_str(), &info) != 0) return errno_error("temporary directory", errno, base.string());
  if (!S_ISDIR(info.st_mode)) return errno_error("temporary directory", ENOTDIR, base.string());
  return base;
}

std::optional<std::filesystem::path> short_form(const std::filesystem::path&) { return std::nullopt; }

}  // namespace platform
