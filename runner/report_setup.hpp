#pragma once
// The report of a listing or a run: the writer of the chosen format on
// standard output, and the log file of --logfile in front of it.

#include <memory>

#include "options.hpp"
#include "report.hpp"

namespace runner {

// The writer for `options` (a listing when options.list). Creating the log
// file, and each write to it, throws std::system_error on failure.
std::unique_ptr<ReportWriter> make_writer(const RunOptions& options);

}  // namespace runner
