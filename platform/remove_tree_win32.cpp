// Removing a directory tree on Windows: paths in their long form ("\\?\"), so
// that depth is not limited by MAX_PATH, and every entry removed through a
// handle opened on the entry itself (FILE_FLAG_OPEN_REPARSE_POINT): a
// symbolic link, a junction or a mounted volume goes as the link it is and is
// never entered. A read-only attribute is cleared first. Directories are
// listed whole and closed before going down, so any depth holds one handle.
// An entry that another program holds for a moment (a scanner that opened a
// fresh executable without sharing deletion) is waited for, about two
// seconds at most for the whole tree.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/remove_tree.hpp"
#include "platform/win32_handle.hpp"
#include "platform/win32_long_path.hpp"
#include "remove_tree_steps.hpp"
#include "win32_held.hpp"
#include "win32_text.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMostListed = 64;

// The root in its long form, without a trailing separator (but a drive's
// root keeps its own).
std::wstring long_form(const fs::path& path) {
  std::wstring form = win32::long_path(path.native()).value_or(path.native());
  while (form.size() > 1 && form.back() == L'\\' && form[form.size() - 2] != L':') form.pop_back();
  return form;
}

// Deletes the entry at `path` itself: a file, an empty directory or a link
// of any kind. 0 or the error.
DWORD delete_entry_once(const std::wstring& path) {
  win32::Handle entry(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.valid()) return GetLastError();
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;  // 0 would mean "unchanged"
    SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return GetLastError();
  }
  return 0;
}

// The same, waiting while another program holds the entry.
DWORD delete_entry(const std::wstring& path, win32::HeldFileWait& wait) {
  DWORD error = 0;
  while ((error = delete_entry_once(path)) != 0 && wait.pause_after(error)) {
  }
  return error;
}

bool gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// One directory on the way down and the directories in it still to remove.
struct Frame {
  std::wstring path;
  std::vector<std::wstring> pending;
  bool keeps_something = false;
};

class TreeRemoval {
 public:
  explicit TreeRemoval(const fs::path& root) : root_(long_form(root)), shown_root_(root) {}

  std::vector<LeftBehind> run() {
    const DWORD attributes = GetFileAttributesW(root_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (!gone(error)) note_error("GetFileAttributesW", error, root_);
      return std::move(left_);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      remove_entry(root_);
      return std::move(left_);
    }
    frames_.push_back(Frame{root_, {}, false});
    list_current();
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (!top.pending.empty()) {
        std::wstring path = top.path + L"\\" + top.pending.back();
        top.pending.pop_back();
        remove_directory(std::move(path));
        continue;
      }
      Frame done = std::move(frames_.back());
      frames_.pop_back();
      if (done.keeps_something) {
        if (!frames_.empty()) frames_.back().keeps_something = true;
      } else {
        remove_emptied(done.path);
      }
    }
    return std::move(left_);
  }

 private:
  // Lists the current directory whole; removes what is not a directory of
  // its own (files and links of every kind) at once and keeps the rest.
  void list_current() {
    Frame& top = frames_.back();
    WIN32_FIND_DATAW data{};
    HANDLE find =
        FindFirstFileExW((top.path + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) note_error("FindFirstFileExW", error, top.path);
      return;
    }
    std::vector<std::pair<std::wstring, DWORD>> entries;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") entries.emplace_back(name, data.dwFileAttributes);
    } while (FindNextFileW(find, &data));
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) note_error("FindNextFileW", error, top.path);
    for (auto& [name, attributes] : entries) {
      const bool own_directory =
          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      if (own_directory) {
        frames_.back().pending.push_back(std::move(name));
      } else {
        remove_entry(frames_.back().path + L"\\" + name);
      }
    }
  }

  void remove_entry(const std::wstring& path) {
    const DWORD error = delete_entry(path, held_);
    if (error != 0 && !gone(error)) note_error("DeleteFile", error, path);
  }

  // A directory at once when it is empty, else by going down into it.
  void remove_directory(std::wstring path) {
    const DWORD error = delete_entry(path, held_);
    if (error == 0 || gone(error)) return;
    if (error != ERROR_DIR_NOT_EMPTY) {
      note_error("RemoveDirectory", error, path);
      return;
    }
    frames_.push_back(Frame{std::move(path), {}, false});
    list_current();
  }

  // A directory whose entries were all deleted; some may still be on their
  // way out while another program holds them (deleted, but open with
  // deletion shared), which is waited for like a held entry.
  void remove_emptied(const std::wstring& path) {
    DWORD error = 0;
    while ((error = delete_entry(path, held_)) == ERROR_DIR_NOT_EMPTY && held_.pause()) {
    }
    if (error != 0 && !gone(error)) note_error("RemoveDirectory", error, path);
  }

  // The path as the caller wrote it, for what is left.
  [[nodiscard]] fs::path shown(const std::wstring& path) const {
    if (path.size() <= root_.size()) return shown_root_;
    return fs::path(shown_root_.native() + path.substr(root_.size()));
  }

  void note_error(const char* call, DWORD error, const std::wstring& path) {
    if (!frames_.empty()) frames_.back().keeps_something = true;
    if (left_.size() >= kMostListed) return;
    left_.push_back(LeftBehind{shown(path), false, win32::error(call, error, win32::lossy_utf8(path))});
  }

  std::wstring root_;
  fs::path shown_root_;
  std::vector<Frame> frames_;
  std::vector<LeftBehind> left_;
  win32::HeldFileWait held_;
};

}  // namespace

std::vector<LeftBehind> remove_tree_walk(const fs::path& root) { return TreeRemoval(root).run(); }

Error out_of_memory() {
  return Error{"remove", ERROR_NOT_ENOUGH_MEMORY, "out of memory", ErrorKind::os, CodeKind::win32};
}

}  // namespace platform
