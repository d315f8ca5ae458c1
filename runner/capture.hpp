#pragma once
// Per-thread capture of what a case prints, and the failure report.
//
// One dispatching stream buffer is installed on std::cout and std::cerr once.
// It writes to the calling thread's sink when the thread has one, else to the
// real standard stream, so cases running side by side each fill their own
// buffer while the scheduling thread writes the report.

#include <string>
#include <string_view>
#include <vector>

#include "settings.hpp"

namespace runner::capture {

// A case's captured output, in the order written. A large text (a failure
// text that quotes a tool's whole output) is moved in whole, not copied.
class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  void append(std::string&& text);
  // Everything written, as one text; the buffer is empty afterwards.
  std::string take();
  // Calls `write` with each piece in order (for a process that is ending).
  template <class Write>
  void each_piece(Write write) const {
    for (const auto& piece : pieces_) write(std::string_view(piece));
  }

 private:
  std::vector<std::string> pieces_;  // ordinary writes go to the last one
};

// Installs the dispatching buffers (once per process).
void install();

// While alive, everything the calling thread writes to std::cout and
// std::cerr is appended to `sink`.
class ScopedSink {
 public:
  explicit ScopedSink(CaptureBuffer* sink);
  ~ScopedSink();
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  CaptureBuffer* previous_;
};

// The setting that asks for a stack backtrace in every failure report; the
// runner reads it once and passes it to set_backtrace.
inline constexpr const char* kBacktraceSetting = setting_name(Setting::backtrace);

// Whether failure reports carry a stack backtrace (off until set).
void set_backtrace(bool wanted);

// The name that failure reports give the calling thread: the case's name on a
// case's thread, "main" elsewhere. The text must outlive the thread's use of
// it (a case's name lives in the registry).
void set_thread_case_name(std::string_view name);
std::string_view thread_case_name();

// For a process that ends on the calling thread: writes what the thread's
// capture holds so far straight to standard output.
void write_thread_capture_to_standard_output() noexcept;

// Writes "\nthread '{name}' ({id}) panicked at {place}:\n{message}\n" to the
// calling thread's std::cerr (its capture, if any), then the backtrace hint
// after the first report of the process, or a backtrace when the backtrace
// setting asks for one.
// The message is moved into the capture as it is, so that quoting a large
// output costs no further copy of it.
void write_failure_report(std::string message, const std::string& place);

}  // namespace runner::capture
