// Windows child processes: CreateProcessW with a quoted command line, a sorted
// UTF-16 environment block, only the child's three pipe ends inherited
// (through an explicit handle list), a job object for stopping the whole tree
// at the time limit, and reader threads that drain both outputs.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process.hpp"
#include "platform/win_cmdline.hpp"
#include "win32_text.hpp"

namespace platform {

namespace {

using win32::Handle;

struct Pipe {
  Handle read;
  Handle write;
};

// A pipe whose ends are not inheritable; the child's end is made inheritable
// on its own later, and only the handle list decides what the child receives.
Result<Pipe> make_pipe() {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return win32::last_error("CreatePipe");
  return Pipe{Handle(r), Handle(w)};
}

std::wstring upper_name(std::wstring_view name) {
  std::wstring out(name);
  CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

// Name of an entry "NAME=VALUE"; the hidden "=C:=C:\dir" entries keep their
// leading '=' in the name.
std::wstring_view entry_name(std::wstring_view entry) {
  const auto eq = entry.find(L'=', 1);
  return entry.substr(0, eq);
}

// The child's environment block: ours, overridden by name without regard to
// case, sorted by upper-cased name as Windows expects, ended by two NULs.
std::wstring environment_block(const Command& command) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : command.env) {
    const std::wstring wide_name = win32::to_wide(name);
    const std::wstring key = upper_name(wide_name);
    std::erase_if(entries, [&](const std::wstring& e) { return upper_name(entry_name(e)) == key; });
    entries.push_back(wide_name + L"=" + win32::to_wide(value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return upper_name(entry_name(a)) < upper_name(entry_name(b));
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  if (out.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

// Counts the reader threads still draining, so that the wait for them can
// have a deadline.
class ReaderCount {
 public:
  void finished() {
    {
      const std::lock_guard lock(mutex_);
      --running_;
    }
    changed_.notify_all();
  }
  // Whether both readers finished before `deadline`.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 2;
};

void read_all(HANDLE pipe, std::string& into, ReaderCount& readers) {
  char buffer[65536];
  DWORD n = 0;
  // ReadFile fails with ERROR_BROKEN_PIPE at end of file; any failure ends the stream.
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
  readers.finished();
}

// Writes all of `data`, then closes the pipe so that the child sees the end.
void write_all(Handle pipe, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
    // A child that stopped reading ends the writing; that is not an error.
    if (!WriteFile(pipe.get(), data.data() + done, chunk, &n, nullptr)) return;
    done += n;
  }
}

void no_crash_dialogs_once() {
  // Inherited by children: a crashing tool must end, not wait for a click.
  static std::once_flag once;
  std::call_once(once, [] { SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); });
}

struct Child {
  Handle process;
  Handle thread;
  Handle job;
};

Result<Child> start(const Command& command, HANDLE in, HANDLE out, HANDLE err) {
  const std::wstring program = command.program.native();
  if (is_batch_file(program)) {
    return Error{"CreateProcessW", ERROR_BAD_EXE_FORMAT,
                 "batch files are not started, cmd.exe would re-read their arguments: " + win32::lossy_utf8(program)};
  }
  std::wstring line;
  append_windows_argument(line, program);
  for (const auto& arg : command.args) append_windows_argument(line, win32::to_wide(arg));
  std::wstring env = environment_block(command);

  HANDLE inherited[3] = {in, out, err};
  for (HANDLE h : inherited) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return win32::last_error("InitializeProcThreadAttributeList");
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    return win32::last_error("UpdateProcThreadAttribute");
  }

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = in;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = err;
  info.lpAttributeList = attributes;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in its job, so nothing it starts escapes the job.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(), nullptr,
                      &info.StartupInfo, &pi)) {
    return win32::last_error("CreateProcessW", win32::lossy_utf8(program));
  }
  Child child{Handle(pi.hProcess), Handle(pi.hThread), Handle(CreateJobObjectW(nullptr, nullptr))};
  // Wine "starts" a non-Windows executable without a process handle.
  if (!child.process.valid()) return Error{"CreateProcessW", 0, "no process handle: " + win32::lossy_utf8(program)};
  if (child.job.valid() && !AssignProcessToJobObject(child.job.get(), child.process.get())) child.job.reset();
  ResumeThread(child.thread.get());
  return child;
}

void stop(const Child& child) {
  // The whole tree where the job works, else the child alone; exit value 1.
  if (!child.job.valid() || !TerminateJobObject(child.job.get(), 1)) TerminateProcess(child.process.get(), 1);
}

}  // namespace

Result<Completed> run_captured_process(const Command& command) {
  if (auto valid = check_environment(command); !valid) return valid.error();
  no_crash_dialogs_once();
  auto in = make_pipe();
  if (!in) return in.error();
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  auto child = start(command, in->read.get(), out->write.get(), err->write.get());
  // Our copies of the child's ends must go, or ReadFile never sees the end.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  if (!child) return child.error();

  Completed result;
  ReaderCount readers;
  std::thread writer;
  std::thread out_reader;
  std::thread err_reader;
  try {
    if (command.stdin_data) writer = std::thread(write_all, std::move(in->write), std::cref(*command.stdin_data));
    out_reader = std::thread(read_all, out->read.get(), std::ref(result.out), std::ref(readers));
    err_reader = std::thread(read_all, err->read.get(), std::ref(result.err), std::ref(readers));
  } catch (const std::system_error& e) {
    stop(*child);
    WaitForSingleObject(child->process.get(), INFINITE);
    for (std::thread* t : {&writer, &out_reader}) {
      if (t->joinable()) t->join();
    }
    return Error{kThreadSpawnCall, e.code().value(), e.what()};
  }
  in->write.reset();  // without input data: end of file at once

  // The process is awaited before the writer: a child that never reads its
  // input must not keep the run from its time limit.
  const auto started = std::chrono::steady_clock::now();
  const DWORD limit = command.time_limit ? static_cast<DWORD>(command.time_limit->count()) : INFINITE;
  DWORD waited = WaitForSingleObject(child->process.get(), limit);
  if (waited == WAIT_TIMEOUT) {
    stop(*child);
    result.timed_out = true;
    waited = WaitForSingleObject(child->process.get(), INFINITE);
  }
  Error wait_error{};
  DWORD code = 1;
  if (waited != WAIT_OBJECT_0) {
    wait_error = win32::last_error("WaitForSingleObject");
    stop(*child);
  } else if (!GetExitCodeProcess(child->process.get(), &code)) {
    wait_error = win32::last_error("GetExitCodeProcess");
  }
  if (writer.joinable()) writer.join();
  // What the child started may hold the output pipes; at the time limit the
  // whole job goes, so that nothing keeps the run waiting past it.
  if (command.time_limit && !readers.wait_until(started + *command.time_limit)) stop(*child);
  out_reader.join();
  err_reader.join();
  if (!wait_error.call.empty()) return wait_error;
  result.exit_code = result.timed_out ? 1 : static_cast<std::int32_t>(code);
  return result;
}

}  // namespace platform
