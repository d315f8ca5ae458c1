// The probe's platform half on Windows: grandchildren that inherit the
// standard handles, and files held open with share modes, as a scanner does.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "probe.hpp"

// Implements the probe's process, file-holding and job commands on the Win32 API. Both grandchild
// starters build a quoted command line and choose the child's standard handles through
// STARTUPINFO: this one passes on the probe's own outputs, the background one the null device. The
// two holding commands open files through one helper that turns a mode into share flags, and
// differ in that one holds a single named file while the other polls a directory tree. Sessions,
// SIGTERM, descriptor lists and signal masks have no equivalent, so those calls do nothing or
// answer "none".
bool start_sleeping_grandchild(const std::string& self, const std::string& ms, bool /*new_session*/) {
  std::string line = "\"" + self + "\" sleep " + ms;
  STARTUPINFOA info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  info.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // CreateProcess hands down only handles marked inheritable; without the mark the child would get
  // handle values that mean nothing in it.
  for (HANDLE h : {info.hStdOutput, info.hStdError}) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &pi)) {
    return false;
  }
  // Closing these handles does not end the child; it only gives up this process's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

unsigned long start_background_grandchild(const std::string& self, const std::string& ms) {
  std::string line = "\"" + self + "\" sleep " + ms;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Only the null device is passed on, not this process's own pipes.
  for (DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    // Inheritance covers every inheritable handle, not just the three named in STARTUPINFO. A pipe
    // passed on this way would stay open until the sleeper ends, and its reader would see no end
    // of file before that.
    SetHandleInformation(GetStdHandle(id), HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = info.hStdOutput = info.hStdError = null;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &pi);
  CloseHandle(null);
  if (!ok) return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

void close_stdout_handle() { CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

void close_output_handles() {
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
}

void ignore_stop_request() {}

std::string open_descriptors() { return "none"; }

std::string signal_state() { return "none"; }

namespace {

// The flags list what others may still do, so the mode's own right is the one missing: no_delete
// leaves reading and writing, no_read leaves writing and deleting.
DWORD share_of(HoldMode mode) {
  return mode == HoldMode::no_delete ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

HANDLE open_held(const std::wstring& file, HoldMode mode) {
  return CreateFileW(file.c_str(), GENERIC_READ, share_of(mode), nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

std::wstring wide(const std::string& text) { return platform::path_from_utf8(text).native(); }

bool exists(const std::string& file) { return GetFileAttributesW(wide(file).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool hold_file(const std::string& file, HoldMode mode, unsigned long ms, const std::string& ready) {
  HANDLE held = open_held(wide(file), mode);
  if (held == INVALID_HANDLE_VALUE) return false;
  // Made only after the file is held, so whoever waits for the marker knows the hold has begun. It
  // is closed at once because it is opened without any sharing.
  HANDLE marker = CreateFileW(wide(ready).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  Sleep(ms);
  CloseHandle(held);
  // Without a marker the file is still held for the full time, but the call reports failure.
  return marker != INVALID_HANDLE_VALUE;
}

long scan_and_hold(const std::string& dir, const std::string& name, HoldMode mode, unsigned long ms,
                   const std::string& stop) {
  struct Held {
    HANDLE handle;
    ULONGLONG until;
  };
  // Paths stay here after their release, so a file is held once and not again on the next round;
  // the size is also the result.
  std::set<std::wstring> seen;
  std::vector<Held> held;
  const std::filesystem::path wanted = wide(name);
  while (!exists(stop)) {
    // Sandboxes come and go while the tree is walked: an entry that went is
    // passed over.
    std::error_code ec;
    // The error_code forms make a failed step end this round's walk instead of throwing; the next
    // round starts again from the top.
    for (std::filesystem::recursive_directory_iterator it(wide(dir), ec), end; !ec && it != end; it.increment(ec)) {
      const std::filesystem::path& path = it->path();
      if (path.filename() != wanted || seen.contains(path.native())) continue;
      HANDLE handle = open_held(path.native(), mode);
      if (handle == INVALID_HANDLE_VALUE) continue;  // still being written: tried again on the next round
      seen.insert(path.native());
      // Each file has its own deadline: found at tick 1000 with ms 300, it is kept at 1299 and
      // released by the first round at 1300 or later.
      held.push_back(Held{handle, GetTickCount64() + ms});
    }
    const ULONGLONG now = GetTickCount64();
    std::erase_if(held, [&](const Held& h) {
      if (h.until > now) return false;
      CloseHandle(h.handle);
      return true;
    });
    Sleep(2);
  }
  // A stop releases the remaining files before their time is up.
  for (const Held& h : held) CloseHandle(h.handle);
  return static_cast<long>(seen.size());
}

long run_in_job(const std::vector<std::string>& command) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return -1;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Since no breakaway flag is set, a member that asks to start a child outside the job is
  // refused.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;  // and no breakaway
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) return -1;
  std::wstring line;
  for (const std::string& arg : command) {
    if (!line.empty()) line += L' ';
    line += L'"' + wide(arg) + L'"';
  }
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION pi{};
  // Started suspended so that it joins the job before running any code; otherwise a child it
  // started early could end up outside the job.
  if (!CreateProcessW(wide(command.front()).c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &info, &pi)) {
    return -1;
  }
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    // Still suspended and in no job of ours, the process would otherwise stay forever.
    TerminateProcess(pi.hProcess, 1);
    return -1;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  // What the program left in the job; ending processes get a moment to go.
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  // Waits at most 50 times 20 ms, about one second, and stops early once the job is empty. A child
  // that sleeps longer is still counted, as in "job: 1 active".
  for (int i = 0; i < 50; ++i) {
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0) {
      break;
    }
    Sleep(20);
  }
  std::fprintf(stderr, "job: %lu active\n", static_cast<unsigned long>(accounting.ActiveProcesses));
  // Closing the last handle kills whatever is left in the job, so the count has to be taken before
  // this.
  CloseHandle(job);
  return static_cast<long>(code);
}
