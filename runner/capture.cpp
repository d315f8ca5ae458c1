#include "capture.hpp"

#include <atomic>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <utility>

#include <fmt/format.h>

#include "platform/backtrace.hpp"
#include "platform/standard_streams.hpp"
#include "platform/threads.hpp"

namespace runner::capture {

namespace {

thread_local CaptureBuffer* t_sink = nullptr;
// A view, not a string: a thread then registers no destructor for it.
thread_local std::string_view t_case_name = "main";
std::atomic<bool> g_first_report{true};

// Unbuffered: every write goes straight to the sink or the real stream, so
// nothing of one thread lingers in a buffer that another thread flushes.
class DispatchBuf : public std::streambuf {
 public:
  explicit DispatchBuf(platform::StandardStream real) : real_(real) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (t_sink != nullptr) {
      t_sink->append(std::string_view(s, static_cast<std::size_t>(n)));
      return n;
    }
    return platform::write_standard(real_, std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
  }
  int sync() override {
    if (t_sink != nullptr) return 0;
    return platform::flush_standard(real_) ? 0 : -1;
  }

 private:
  platform::StandardStream real_;
};

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    static DispatchBuf out(platform::StandardStream::output);
    static DispatchBuf err(platform::StandardStream::error);
    std::cout.rdbuf(&out);
    std::cerr.rdbuf(&err);
  });
}

void CaptureBuffer::append(std::string_view bytes) {
  if (pieces_.empty()) pieces_.emplace_back();
  pieces_.back().append(bytes);
}

void CaptureBuffer::append(std::string&& text) {
  pieces_.push_back(std::move(text));
  pieces_.emplace_back();  // what follows is not appended to the moved-in text
}

std::string CaptureBuffer::take() {
  std::erase_if(pieces_, [](const std::string& piece) { return piece.empty(); });
  if (pieces_.size() == 1) return std::exchange(pieces_, {}).front();
  std::size_t size = 0;
  for (const auto& piece : pieces_) size += piece.size();
  std::string out;
  out.reserve(size);
  // Each piece goes as soon as it is copied: at most the joined text and one piece.
  for (auto& piece : pieces_) {
    out += piece;
    std::string().swap(piece);
  }
  pieces_.clear();
  return out;
}

ScopedSink::ScopedSink(CaptureBuffer* sink) : previous_(std::exchange(t_sink, sink)) {}
ScopedSink::~ScopedSink() { t_sink = previous_; }

namespace {

std::atomic<bool> g_backtrace{false};

}  // namespace

void set_backtrace(bool wanted) { g_backtrace.store(wanted, std::memory_order_relaxed); }

void set_thread_case_name(std::string_view name) { t_case_name = name; }

std::string_view thread_case_name() { return t_case_name; }

void write_thread_capture_to_standard_output() noexcept {
  if (t_sink == nullptr) return;
  t_sink->each_piece(
      [](std::string_view piece) { (void)platform::write_standard(platform::StandardStream::output, piece); });
  (void)platform::flush_standard(platform::StandardStream::output);
}

void write_failure_report(std::string message, const std::string& place) {
  const std::string head =
      fmt::format("\nthread '{}' ({}) panicked at {}:\n", t_case_name, platform::current_thread_id(), place);
  std::string tail = "\n";
  if (g_backtrace.load(std::memory_order_relaxed)) {
    tail += "stack backtrace:\n" + platform::backtrace_text();
  } else if (g_first_report.exchange(false)) {
    tail += fmt::format("note: run with `{}=1` environment variable to display a backtrace\n", kBacktraceSetting);
  }
  if (t_sink != nullptr) {
    t_sink->append(head);
    t_sink->append(std::move(message));
    t_sink->append(tail);
    return;
  }
  // Straight to the console: one write, so that other threads' lines stay apart.
  std::cerr << head + message + tail << std::flush;
}

}  // namespace runner::capture
