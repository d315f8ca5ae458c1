#include "report_setup.hpp"

#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "formats.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/standard_streams.hpp"
#include "report_text.hpp"

namespace runner {

namespace {

// The log file: one line per listed case or result, each written at once.
class Log {
 public:
  explicit Log(const std::optional<std::string>& path) {
    if (!path) return;
    auto created = platform::OutputFile::create(platform::path_from_utf8(*path));
    if (!created) {
      throw std::system_error(created.error().error_code(), fmt::format("cannot create log file {}", *path));
    }
    file_ = std::move(*created);
  }
  void write(const std::string& line) {
    if (!file_) return;
    if (auto written = file_->write(line); !written) {
      throw std::system_error(written.error().error_code(), "failed to write the log file");
    }
  }

 private:
  std::optional<platform::OutputFile> file_;
};

// The writer that also writes the log file: a line for each listed case or
// result, before the report's own text of it. It passes every event on.
class LogTee final : public ReportWriter {
 public:
  LogTee(std::unique_ptr<ReportWriter> report, const std::optional<std::string>& path)
      : report_(std::move(report)), log_(path) {}

  void listing_start() override { report_->listing_start(); }
  void case_listed(const TestEntry& entry) override {
    log_.write(fmt::format("{} {}\n", kind_word(entry), entry.desc->name));
    report_->case_listed(entry);
  }
  void listing_end(const RunTally& listed) override { report_->listing_end(listed); }
  void run_start(std::size_t total, std::optional<std::uint64_t> seed) override { report_->run_start(total, seed); }
  void case_start(const TestEntry& entry) override { report_->case_start(entry); }
  void case_timeout(const TestEntry& entry) override { report_->case_timeout(entry); }
  void case_result(const ResultEvent& event) override {
    log_.write(log_line(event.record));
    report_->case_result(event);
  }
  void run_end(const RunTally& tally) override { report_->run_end(tally); }
  void run_interrupted(const RunTally& tally) override { report_->run_interrupted(tally); }

 private:
  static std::string log_line(const CaseRecord& r);

  std::unique_ptr<ReportWriter> report_;
  Log log_;
};

std::string LogTee::log_line(const CaseRecord& r) {
  std::string word;
  switch (r.outcome) {
    case CaseOutcome::Ok: word = "ok"; break;
    case CaseOutcome::Failed: word = "failed"; break;
    case CaseOutcome::FailedWithNote: word = "failed: " + r.note; break;
    case CaseOutcome::TimeLimitFailed: word = "failed (time limit exceeded)"; break;
    case CaseOutcome::Ignored:
      word = r.entry.desc->ignore_message != nullptr ? fmt::format("ignored: {}", r.entry.desc->ignore_message)
                                                     : "ignored";
      break;
  }
  std::string line = fmt::format("{} {}", word, r.entry.desc->name);
  if (r.time) line += " <" + seconds_text(*r.time, 3) + "s>";
  return line + "\n";
}

// What the writers know of the run besides the events.
ReportSettings report_settings(const RunOptions& o) {
  ReportSettings settings;
  settings.multi_threaded = o.threads > 1;
  settings.show_output = o.show_output;
  settings.time = o.time;
  return settings;
}

// Standard output as the report writes it: the pieces of one event are
// gathered and reach the reader in one write when the writer flushes, as
// every event does (a result line is one wake-up of the reader, not one per
// piece). A piece that would not fit in what is held goes on its own, after
// what is held, so that a case's large output is never copied here and no
// piece is ever split. A failed write sets badbit, which throws.
class ReportBuffer final : public std::streambuf {
 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::string_view piece(s, static_cast<std::size_t>(n));
    if (held_.size() + piece.size() > kHeld) {
      if (!write_held()) return 0;
      if (piece.size() >= kHeld) return platform::write_standard(platform::StandardStream::output, piece) ? n : 0;
    }
    held_.append(piece);
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  // Written and flushed: on Windows a pipe's bytes wait in the C runtime's
  // buffer until flushed.
  int sync() override { return write_held() && platform::flush_standard(platform::StandardStream::output) ? 0 : -1; }

 private:
  static constexpr std::size_t kHeld = 4096;

  bool write_held() {
    if (held_.empty()) return true;
    const bool written = platform::write_standard(platform::StandardStream::output, held_);
    held_.clear();
    return written;
  }

  std::string held_;
};

std::ostream& report_stream() {
  static ReportBuffer buffer;
  static std::ostream stream(&buffer);
  stream.exceptions(std::ios::badbit);
  return stream;
}

std::unique_ptr<ReportWriter> make_report(const RunOptions& o) {
  const FormatRow& chosen = format_row(o.format);
  const FormatRow& row = o.list && !chosen.lists_itself ? format_row(Format::pretty) : chosen;
  return row.make(report_stream(), report_settings(o), o.color);
}

}  // namespace

std::unique_ptr<ReportWriter> make_writer(const RunOptions& options) {
  auto report = make_report(options);
  if (!options.logfile) return report;
  return std::make_unique<LogTee>(std::move(report), options.logfile);
}

}  // namespace runner
