// Windows child processes: CreateProcessW with a quoted command line, a sorted
// UTF-16 environment block, only the child's three pipe ends inherited
// (through an explicit handle list), a job object that holds the child from
// its first instruction and ends it with the job's last handle, and reader
// threads that drain both outputs while the caller waits on the process.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "child.hpp"
#include "platform/process.hpp"
#include "platform/win32_handle.hpp"
#include "platform/win_cmdline.hpp"
#include "win32_start.hpp"
#include "win32_text.hpp"

namespace platform::child {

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

// Upper case as the system's own tables have it, whatever the user's
// language (and without the windowing library, which costs every program
// that loads it a good part of its start under Wine).
std::wstring upper_name(std::wstring_view name) {
  std::wstring out(name);
  if (out.empty()) return out;
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()), out.data(),
                    static_cast<int>(out.size()), nullptr, nullptr, 0) == 0) {
    for (wchar_t& c : out) c = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  }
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
  for (const auto& name : command.env_remove) {
    const std::wstring key = upper_name(win32::to_wide(name));
    std::erase_if(entries, [&](const std::wstring& e) { return upper_name(entry_name(e)) == key; });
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

// What the helper threads of one child share. They may outlive the child's
// owner when something outside the job holds a pipe, so they own it jointly.
struct Streams {
  std::mutex mutex;
  std::condition_variable changed;
  int readers = 2;  // still reading
  bool writing = false;
  std::string out;
  std::string err;

  template <class F>
  void update(F f) {
    {
      const std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
  // Waits until `done` holds or `until` passes; returns `done()`.
  template <class Done>
  bool wait(Deadline until, Done done) {
    std::unique_lock lock(mutex);
    if (!until) {
      changed.wait(lock, done);
      return true;
    }
    return changed.wait_until(lock, *until, done);
  }
};

void read_all(Handle pipe, std::shared_ptr<Streams> streams, bool is_err) {
  char buffer[65536];
  DWORD n = 0;
  // ReadFile fails with ERROR_BROKEN_PIPE at end of file; any failure ends the stream.
  while (ReadFile(pipe.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    const std::lock_guard lock(streams->mutex);
    (is_err ? streams->err : streams->out).append(buffer, n);
  }
  streams->update([&] { --streams->readers; });
}

// Writes all of `data`, then closes the pipe so that the child sees the end.
void write_all(Handle pipe, std::shared_ptr<const std::string> data, std::shared_ptr<Streams> streams) {
  std::size_t done = 0;
  while (done < data->size()) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data->size() - done, 1 << 20));
    // A child that stopped reading ends the writing; that is not an error.
    if (!WriteFile(pipe.get(), data->data() + done, chunk, &n, nullptr)) break;
    done += n;
  }
  pipe.reset();
  streams->update([&] { streams->writing = false; });
}

void no_crash_dialogs_once() {
  // Inherited by children: a crashing tool must end, not wait for a click.
  static std::once_flag once;
  std::call_once(once, [] { SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); });
}

// A job whose members all end when its last handle is closed: no tool
// outlives the runner, however the runner ends.
Result<Handle> make_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return win32::last_error("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return win32::last_error("SetInformationJobObject");
  }
  return job;
}

// Owns a process-thread attribute list.
class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (InitializeProcThreadAttributeList(list, count, 0, &size)) list_ = list;
  }
  ~AttributeList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

struct Child {
  ChildAccount* account = nullptr;
  ChildTree tree;
  Handle process;
  Handle job;
  std::shared_ptr<Streams> streams = std::make_shared<Streams>();
  std::thread writer;
  std::thread out_reader;
  std::thread err_reader;
  bool reaped = false;
};

namespace {

DWORD wait_millis(Deadline until) {
  if (!until) return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// Joins a helper thread that has finished; one still blocked (a pipe held
// outside the job) is let go with its share of the streams.
void release(std::thread& thread, bool finished) {
  if (!thread.joinable()) return;
  if (finished)
    thread.join();
  else
    thread.detach();
}

// Starts the process suspended, inside `job`, with `in`, `out` and `err` as
// its standard handles and the only handles it inherits; resumes it once it
// is in the job.
Result<Handle> create_process(const Command& command, HANDLE job, HANDLE in, HANDLE out, HANDLE err) {
  const std::wstring program = command.program.native();
  if (is_batch_file(program)) {
    return Error{"CreateProcessW", ERROR_BAD_EXE_FORMAT,
                 "batch files are not started, cmd.exe would re-read their arguments: " + win32::lossy_utf8(program),
                 ErrorKind::os, CodeKind::win32};
  }
  std::wstring line;
  append_windows_argument(line, command.arg0 ? win32::to_wide(*command.arg0) : program);
  for (const auto& arg : command.args) append_windows_argument(line, win32::to_wide(arg));
  std::wstring env = environment_block(command);

  HANDLE inherited[3] = {in, out, err};
  for (HANDLE h : inherited) {
    if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return win32::last_error("SetHandleInformation");
    }
  }
  AttributeList attributes(2);
  if (attributes.get() == nullptr) return win32::last_error("InitializeProcThreadAttributeList");
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                 nullptr, nullptr)) {
    return win32::last_error("UpdateProcThreadAttribute");
  }
  // In the job from its creation where the system can; otherwise it is
  // assigned below before it runs.
  HANDLE jobs[1] = {job};
  UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs, sizeof jobs, nullptr, nullptr);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = in;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = err;
  info.lpAttributeList = attributes.get();
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  if (!win32::create_process_w(program.c_str(), line.data(), TRUE, flags, env.data(), &info.StartupInfo, &pi,
                               command.working_directory ? command.working_directory->c_str() : nullptr)) {
    auto error = win32::last_error("CreateProcessW", win32::lossy_utf8(program));
    if (win32::too_long_to_start(program, static_cast<DWORD>(error.code))) {
      error.kind = ErrorKind::path_too_long;
      error.detail = "the path is too long to start a program from (" + std::to_string(program.size()) +
                     " characters, and the system gave no shorter name for it): " + win32::lossy_utf8(program);
    }
    return error;
  }
  Handle process(pi.hProcess);
  const Handle thread(pi.hThread);
  // Wine "starts" a non-Windows executable without a process handle.
  if (!process.valid()) return Error{"CreateProcessW", 0, "no process handle: " + win32::lossy_utf8(program)};
  BOOL in_job = FALSE;
  if ((!IsProcessInJob(process.get(), job, &in_job) || !in_job) && !AssignProcessToJobObject(job, process.get())) {
    auto error = win32::last_error("AssignProcessToJobObject");
    TerminateProcess(process.get(), 1);
    return error;
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    auto error = win32::last_error("ResumeThread");
    TerminateJobObject(job, 1);
    return error;
  }
  return process;
}

}  // namespace

namespace {

Error run_ending() {
  return Error{"CreateProcessW", ERROR_OPERATION_ABORTED, "the run is ending: no new child", ErrorKind::run_ending,
               CodeKind::win32};
}

}  // namespace

Result<ChildPtr> start(const Command& command, ChildAccount& account) {
  no_crash_dialogs_once();
  auto pipes = make_three_pipes(make_pipe);
  if (!pipes) return pipes.error();
  auto& [in, out, err] = *pipes;
  auto job = make_job();
  if (!job) return job.error();

  Handle process;
  ChildTree tree;
  {
    const std::shared_lock spawning(spawn_lock());
    if (!account.accepting()) return run_ending();
    auto created = create_process(command, job->get(), in.read.get(), out.write.get(), err.write.get());
    if (!created) return created.error();
    process = std::move(*created);
    tree = ChildTree{reinterpret_cast<std::uintptr_t>(job->get()), static_cast<ProcessId>(GetProcessId(process.get()))};
    if (!account.admit(tree)) {
      kill_tree(tree);
      return run_ending();
    }
  }
  // Owned from here on: a child is only ever made for a started process.
  ChildPtr c(new Child);
  c->account = &account;
  c->tree = tree;
  c->process = std::move(process);
  c->job = std::move(*job);
  // Our copies of the child's ends must go, or ReadFile never sees the end.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  try {
    if (command.stdin_data && !command.stdin_data->empty()) {
      c->streams->writing = true;
      auto data = std::make_shared<const std::string>(*command.stdin_data);
      c->writer = std::thread(write_all, std::move(in.write), std::move(data), c->streams);
    }
    c->out_reader = std::thread(read_all, std::move(out.read), c->streams, false);
    c->err_reader = std::thread(read_all, std::move(err.read), c->streams, true);
  } catch (const std::system_error& e) {
    // The deleter stops the child and lets go of the threads that did start.
    c->streams->update([&] {
      c->streams->writing = c->writer.joinable();
      c->streams->readers -= static_cast<int>(!c->out_reader.joinable()) + static_cast<int>(!c->err_reader.joinable());
    });
    return Error{"std::thread", e.code().value(), e.what(), ErrorKind::thread_start};
  }
  in.write.reset();  // without input data: end of file at once
  return c;
}

bool wait_exit(Child& c, Deadline until) {
  return WaitForSingleObject(c.process.get(), wait_millis(until)) == WAIT_OBJECT_0;
}

bool drain(Child& c, Deadline until) {
  return c.streams->wait(until, [&] { return c.streams->readers == 0; });
}

void stop_tree(Child& c) {
  if (c.reaped) return;
  // The whole tree; the child alone where the job refuses.
  if (!TerminateJobObject(c.job.get(), 1)) TerminateProcess(c.process.get(), 1);
}

Result<std::int32_t> reap(Child& c, std::string& out, std::string& err) {
  if (c.reaped) return Error{"reap", 0, "the child was reaped already", ErrorKind::misuse};
  // A writer still blocked has a child that never read its input; the stop
  // before this ended that child, and with it the write, unless something
  // outside the job holds the pipe.
  const bool written =
      c.streams->wait(Clock::now() + std::chrono::milliseconds(100), [&] { return !c.streams->writing; });
  release(c.writer, written);
  const bool drained = c.streams->wait(Clock::now(), [&] { return c.streams->readers == 0; });
  release(c.out_reader, drained);
  release(c.err_reader, drained);
  {
    const std::lock_guard lock(c.streams->mutex);
    out = std::move(c.streams->out);
    err = std::move(c.streams->err);
  }
  c.reaped = true;
  Result<std::int32_t> code = std::int32_t{1};
  DWORD value = 1;
  if (WaitForSingleObject(c.process.get(), 0) != WAIT_OBJECT_0) {
    code = win32::last_error("WaitForSingleObject");
  } else if (!GetExitCodeProcess(c.process.get(), &value)) {
    code = win32::last_error("GetExitCodeProcess");
  } else {
    code = static_cast<std::int32_t>(value);
  }
  // Whatever is left in the job ends with its last handle.
  c.account->leaving(c.tree);
  c.job.reset();
  c.account->reaped(c.tree);
  return code;
}

void destroy(Child* c) noexcept { delete c; }

}  // namespace platform::child

namespace platform {

void kill_tree(const ChildTree& tree) noexcept { TerminateJobObject(reinterpret_cast<HANDLE>(tree.handle), 1); }

}  // namespace platform
