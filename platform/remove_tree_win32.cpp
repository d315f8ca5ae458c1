// The steps of removing a directory tree on Windows: paths in their long form ("\\?\"), so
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

namespace platform::removal {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

struct Walk {
  std::wstring root;    // in its long form
  fs::path shown_root;  // as the caller wrote it
  std::wstring here;    // the current directory, in its long form
  win32::HeldFileWait held;

  // The path as the caller wrote it, for what is left.
  [[nodiscard]] fs::path shown(const std::wstring& path) const {
    if (path.size() <= root.size()) return shown_root;
    return fs::path(shown_root.native() + path.substr(root.size()));
  }
};

namespace {

void note_error(Walk& walk, Left& left, const char* call, DWORD error, const std::wstring& path) {
  left.keep(LeftBehind{walk.shown(path), false, win32::error(call, error, win32::lossy_utf8(path))});
}

void remove_entry(Walk& walk, Left& left, const std::wstring& path) {
  const DWORD error = delete_entry(path, walk.held);
  if (error != 0 && !gone(error)) note_error(walk, left, "DeleteFile", error, path);
}

// A directory whose entries were all deleted; some may still be on their
// way out while another program holds them (deleted, but open with
// deletion shared), which is waited for like a held entry.
void remove_emptied_path(Walk& walk, Left& left, const std::wstring& path) {
  DWORD error = 0;
  while ((error = delete_entry(path, walk.held)) == ERROR_DIR_NOT_EMPTY && walk.held.pause()) {
  }
  if (error != 0 && !gone(error)) note_error(walk, left, "RemoveDirectory", error, path);
}

}  // namespace

void WalkDeleter::operator()(Walk* walk) const noexcept { delete walk; }

WalkPtr start_walk(const fs::path& root) {
  WalkPtr walk(new Walk);
  walk->root = long_form(root);
  walk->shown_root = root;
  walk->here = walk->root;
  return walk;
}

Root enter_root(Walk& walk, Left& left) {
  const DWORD attributes = GetFileAttributesW(walk.root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (!gone(error)) note_error(walk, left, "GetFileAttributesW", error, walk.root);
    return Root::gone;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    remove_entry(walk, left, walk.root);
    return Root::gone;
  }
  return Root::walk;
}

// Lists the directory whole before anything in it is removed.
std::vector<Name> list_and_remove_others(Walk& walk, Left& left) {
  std::vector<Name> directories;
  WIN32_FIND_DATAW data{};
  HANDLE find =
      FindFirstFileExW((walk.here + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) note_error(walk, left, "FindFirstFileExW", error, walk.here);
    return directories;
  }
  std::vector<std::pair<std::wstring, DWORD>> entries;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") entries.emplace_back(name, data.dwFileAttributes);
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) note_error(walk, left, "FindNextFileW", error, walk.here);
  for (auto& [name, attributes] : entries) {
    // A directory of its own; a link of any kind goes as the link it is.
    const bool own_directory =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (own_directory) {
      directories.push_back(std::move(name));
    } else {
      remove_entry(walk, left, walk.here + L"\\" + name);
    }
  }
  return directories;
}

bool remove_or_enter(Walk& walk, const Name& name, Left& left) {
  std::wstring path = walk.here + L"\\" + name;
  const DWORD error = delete_entry(path, walk.held);
  if (error == 0 || gone(error)) return false;
  if (error != ERROR_DIR_NOT_EMPTY) {
    note_error(walk, left, "RemoveDirectory", error, path);
    return false;
  }
  walk.here = std::move(path);
  return true;
}

bool leave(Walk& walk, Left&) {
  walk.here.resize(walk.here.rfind(L'\\'));
  return true;
}

void remove_emptied(Walk& walk, const Name& name, Left& left) {
  remove_emptied_path(walk, left, walk.here + L"\\" + name);
}

void remove_root(Walk& walk, Left& left) { remove_emptied_path(walk, left, walk.root); }

Error out_of_memory() {
  return Error{"remove", ERROR_NOT_ENOUGH_MEMORY, "out of memory", ErrorKind::os, CodeKind::win32};
}

}  // namespace platform::removal
