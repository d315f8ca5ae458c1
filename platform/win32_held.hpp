#pragma once
// Waiting out a file that another program holds for a moment. On Windows an
// antivirus scanner or an indexer opens fresh files, above all executables
// that were just copied or just ran, briefly and without sharing deletion:
// deleting, replacing or starting such a file then fails for that moment.
#include <windows.h>

#include <array>
#include <cstddef>

namespace platform::win32 {

// Whether `error` is what a file held by another program gives: access
// denied (its deletion refused or still pending) or a sharing violation.
inline bool held_by_another(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// Growing pauses while a file stays held, about two seconds in all; one wait
// serves one operation, however many files it touches.
class HeldFileWait {
 public:
  // Pauses before the next try; false, without pausing, once the time is up.
  bool pause() {
    if (next_ == kPauses.size()) return false;
    Sleep(kPauses[next_++]);
    return true;
  }

  // After a failure with `error`: false when no other program holds the
  // file or the time is up; otherwise pauses and returns true, and the
  // caller tries again.
  bool pause_after(DWORD error) { return held_by_another(error) && pause(); }

 private:
  static constexpr std::array<DWORD, 8> kPauses{10, 20, 40, 80, 160, 320, 500, 870};
  std::size_t next_ = 0;
};

}  // namespace platform::win32
