// Threads on Windows: the process affinity mask for the processors, thread
// descriptions for names.
#include <windows.h>

#include "platform/threads.hpp"
#include "win32_text.hpp"

namespace platform {

unsigned available_parallelism() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    unsigned count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
  }
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1U;
}

void set_current_thread_name(std::string_view name) noexcept {
  // SetThreadDescription exists from Windows 10 on; look it up rather than
  // fail to start on an older system.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), win32::to_wide(name).c_str());
}

std::uint64_t current_thread_id() noexcept { return GetCurrentThreadId(); }

}  // namespace platform
