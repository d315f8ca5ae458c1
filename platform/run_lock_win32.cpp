// Run locks on Windows: a file created with no sharing of writes or deletion
// and locked whole with LockFileEx. The handle is not inheritable, and the
// system drops the lock and the handle when the process ends, however.
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/paths.hpp"
#include "platform/run_lock.hpp"
#include "platform/win32_handle.hpp"
#include "win32_text.hpp"

namespace platform::run_lock {

namespace fs = std::filesystem;

namespace {

// Creating a lock file and taking over one left behind both hand the raw handle to a LockFile at
// once, so an early return closes it, and both give the lock out only after lock_whole succeeds.
// The handle is kept as an integer, with -1 (INVALID_HANDLE_VALUE) for a lock that is closed or
// moved from. read_all and append share the handle's one file pointer, so each positions it first.
// The owner checks compare security identifiers and serve both take_abandoned and
// is_own_directory.
HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

bool lock_whole(HANDLE file) {
  // The zeroed structure starts the range at offset 0, and the two MAXDWORD halves make it 2^64 -
  // 1 bytes long, so lines appended later are covered too.
  OVERLAPPED from_start{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from_start) !=
         FALSE;
}

// One piece of the process token (TokenUser or TokenOwner), as a buffer.
std::vector<unsigned char> token_piece(HANDLE token, TOKEN_INFORMATION_CLASS piece) {
  DWORD size = 0;
  // This call is meant to fail: it only reports the size needed, which varies because a SID
  // follows the structure.
  GetTokenInformation(token, piece, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, piece, buffer.data(), size, &size)) return {};
  return buffer;
}

// Whether `owner` is this process's user, or the owner that it gives the
// files it makes (an elevated administrator's files belong to the
// Administrators group).
bool is_this_user(PSID owner) {
  HANDLE raw = nullptr;
  if (owner == nullptr || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const win32::Handle token(raw);
  // The SID pointer leads into this buffer, so the buffer must outlive the comparison.
  const auto user = token_piece(token.get(), TokenUser);
  if (!user.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) return true;
  const auto default_owner = token_piece(token.get(), TokenOwner);
  return !default_owner.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner);
}

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

bool owned_by_this_user(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &raw) !=
      ERROR_SUCCESS) {
    return false;
  }
  // `owner` points into this descriptor, which may be freed only after is_this_user has returned.
  const std::unique_ptr<void, LocalFreer> descriptor(raw);
  return is_this_user(owner);
}

}  // namespace

Result<LockFile> LockFile::create(const fs::path& file) {
  // Others may read it, but neither write nor delete it while we live.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::last_error("CreateFileW", path_to_utf8(file));
  LockFile lock(reinterpret_cast<std::intptr_t>(h), file);
  if (!lock_whole(h)) {
    // Taken before remove(), whose own system calls may overwrite the last error. Without the
    // removal, the leftover file would make the next CREATE_NEW fail.
    auto error = win32::last_error("LockFileEx", path_to_utf8(file));
    lock.remove();
    return error;
  }
  return lock;
}

std::optional<LockFile> LockFile::take_abandoned(const fs::path& file) {
  // A live run shares neither writing nor deletion: this open fails then.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  LockFile lock(reinterpret_cast<std::intptr_t>(h), file);
  BY_HANDLE_FILE_INFORMATION info{};
  // All checks go through the open handle, not the path, so they concern the very file that gets
  // locked. A link was opened as itself and shows its reparse attribute here. On refusal the
  // handle is closed and the file stays.
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      !owned_by_this_user(h) || !lock_whole(h)) {
    return std::nullopt;
  }
  return lock;
}

LockFile::LockFile(LockFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  // A self-move would otherwise close the handle it is about to keep.
  if (this != &other) {
    if (handle_ != -1) CloseHandle(handle_of(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

LockFile::~LockFile() {
  // Closing gives up the lock but leaves the file on disk, where take_abandoned can find it; only
  // remove() deletes it.
  if (handle_ != -1) CloseHandle(handle_of(handle_));
}

Result<std::string> LockFile::read_all() {
  if (handle_ == -1) return Error{"ReadFile", ERROR_INVALID_HANDLE, "closed", ErrorKind::os, CodeKind::win32};
  const HANDLE file = handle_of(handle_);
  LARGE_INTEGER start{};
  // An earlier append leaves the pointer at the end, where a read would return nothing.
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return win32::last_error("SetFilePointerEx");
  std::string content;
  std::array<char, 4096> buffer{};
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      return win32::last_error("ReadFile", path_to_utf8(path_));
    }
    // A successful read of 0 bytes marks the end of the file.
    if (n == 0) return content;
    content.append(buffer.data(), n);
  }
}

Status LockFile::append(std::string_view line) {
  if (handle_ == -1) return Error{"WriteFile", ERROR_INVALID_HANDLE, "closed", ErrorKind::os, CodeKind::win32};
  const HANDLE file = handle_of(handle_);
  LARGE_INTEGER none{};
  if (!SetFilePointerEx(file, none, nullptr, FILE_END)) return win32::last_error("SetFilePointerEx");
  while (!line.empty()) {
    DWORD n = 0;
    if (!WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &n, nullptr)) {
      return win32::last_error("WriteFile", path_to_utf8(path_));
    }
    // After a partial write, say 60 of 100 bytes, the loop goes on with the remaining 40.
    line.remove_prefix(n);
  }
  return ok_status();
}

void LockFile::remove() noexcept {
  if (handle_ == -1) return;
  // Deletion is requested through the handle, using the DELETE access asked for at opening, and
  // takes effect once the file's last handle closes. Storing -1 keeps the destructor from closing
  // it again.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(handle_of(handle_), FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(handle_of(std::exchange(handle_, -1)));
}

bool is_own_directory(const fs::path& path) noexcept {
  // The attributes are those of the path itself: a junction has both the directory and the reparse
  // bit, and is refused.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  // Opening a directory requires FILE_FLAG_BACKUP_SEMANTICS; READ_CONTROL suffices to read its
  // owner.
  const win32::Handle directory(
      CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return directory.valid() && owned_by_this_user(directory.get());
}

}  // namespace platform::run_lock
