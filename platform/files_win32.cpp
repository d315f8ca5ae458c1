// Windows files: CreateFileW handles, which children never inherit unless
// asked, and CopyFileW for executables, waiting out a scanner that holds one.
#include <windows.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "child.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/win32_handle.hpp"
#include "win32_held.hpp"
#include "win32_text.hpp"

namespace platform {

namespace {

// Does the file work through Win32 handles, and answers questions about paths and directories.
// Writers open with open_for_writing and send their bytes through write_all, which builds the
// Error itself from the subject it is given. OutputFile keeps its HANDLE as an integer, with -1
// for none, the same value as INVALID_HANDLE_VALUE. Only copy_executable takes the lock from
// spawn_lock, afresh for each attempt.
HANDLE open_for_writing(const std::filesystem::path& file) {
  // Others may read the file while it is open here, as with a log being followed, but cannot open
  // it for writing or delete it.
  return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

std::string text(const std::filesystem::path& path) { return path_to_utf8(path); }

Status write_all(HANDLE file, std::string_view bytes, const std::string& subject) {
  while (!bytes.empty()) {
    DWORD n = 0;
    // WriteFile counts in 32 bits, so large input goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5. Without the limit, exactly 4 GiB would be cast to 0 and the
    // loop would never advance.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    if (!WriteFile(file, bytes.data(), chunk, &n, nullptr)) return win32::last_error("WriteFile", subject);
    bytes.remove_prefix(n);
  }
  return ok_status();
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& file) {
  // Not inheritable (no security attributes), and shared, so that a tool may
  // write or remove the file meanwhile, as on POSIX.
  win32::Handle in(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) return win32::last_error("CreateFileW", text(file));
  std::string content;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      return win32::last_error("ReadFile", text(file));
    }
    if (n == 0) return content;
    content.append(buffer.data(), n);
  }
}

Status write_file(const std::filesystem::path& file, std::string_view bytes) {
  win32::Handle out(open_for_writing(file));
  if (!out.valid()) return win32::last_error("CreateFileW", text(file));
  if (auto written = write_all(out.get(), bytes, text(file)); !written) return written;
  // release gives up ownership first, so the wrapper does not close the handle a second time, and
  // a failure at close still reaches the caller.
  if (!CloseHandle(out.release())) return win32::last_error("CloseHandle", text(file));
  return ok_status();
}

Status copy_executable(const std::filesystem::path& source, const std::filesystem::path& target) {
  // A scanner may hold either file for a moment: waited for, without
  // keeping other cases from starting their tools meanwhile.
  win32::HeldFileWait held;
  for (;;) {
    DWORD error = 0;
    {
      const std::unique_lock no_spawns(spawn_lock());
      if (CopyFileW(source.c_str(), target.c_str(), FALSE)) return ok_status();
      // Taken before the lock is released, since a later system call may overwrite the thread's
      // last error.
      error = GetLastError();
    }
    // Reached with the lock released. `held` lives outside the loop, so it sees each failed
    // attempt of this copy; once it answers false, the latest error is returned.
    if (!held.pause_after(error)) {
      return win32::error("CopyFileW", error, text(source) + " -> " + text(target));
    }
  }
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& file) {
  HANDLE h = open_for_writing(file);
  if (h == INVALID_HANDLE_VALUE) return win32::last_error("CreateFileW", text(file));
  return OutputFile(reinterpret_cast<std::intptr_t>(h));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // Tested against -1 and not by sign, as a HANDLE is an opaque value.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Status OutputFile::write(std::string_view bytes) { return write_all(reinterpret_cast<HANDLE>(handle_), bytes, {}); }

bool is_executable_file(const std::filesystem::path& path) noexcept {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<bool> create_directory_exclusive(const std::filesystem::path& path) {
  // With no security attributes given, the new directory inherits its permissions from its parent.
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  return win32::last_error("CreateDirectoryW", win32::lossy_utf8(path.native()));
}

bool allows_programs(const std::filesystem::path& /*dir*/) noexcept { return true; }

Result<std::filesystem::path> temp_directory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  // On success n leaves out the terminating null, so at most 261 fits the 262 characters; a larger
  // n is the size that would have been needed.
  if (n == 0 || n > MAX_PATH + 1) return win32::last_error("GetTempPathW");
  std::filesystem::path base(std::wstring(buffer, n));
  std::error_code ec;
  if (base.is_relative()) base = std::filesystem::absolute(base, ec);
  const DWORD attributes = GetFileAttributesW(base.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32::last_error("temporary directory", text(base));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // The attributes were read without failure, so there is no last error to report; the code is
    // set by hand and marked as a Win32 one.
    return Error{"temporary directory", ERROR_DIRECTORY, "not a directory: " + text(base), ErrorKind::os,
                 CodeKind::win32};
  }
  return base;
}

std::optional<std::filesystem::path> short_form(const std::filesystem::path& path) {
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring shortened(size, L'\0');
  // The first call counts the terminating null and the second does not: for C:\PROGRA~1 they give
  // 12 and 11, so resize drops the null. A second call that fails gives 0, hence an empty string
  // and no result.
  shortened.resize(GetShortPathNameW(path.c_str(), shortened.data(), size));
  if (shortened.empty() || shortened == path.native()) return std::nullopt;
  return std::filesystem::path(shortened);
}

}  // namespace platform
