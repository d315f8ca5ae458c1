#pragma once
// Why a run cannot go on, kept as data until the run ends on it.

#include <string>
#include <utility>

#include "runner/check.hpp"

namespace runner {

struct RunError {
  enum class Form {
    error_line,      // "error: {message}" on standard error
    failure_report,  // the runner's own failure report (thread "main") at `place`
  };
  Form form;
  std::string message;
  SourcePlace place;
};

inline RunError error_line(std::string message) {
  return RunError{RunError::Form::error_line, std::move(message), SourcePlace::current()};
}

inline RunError failure_report(std::string message, SourcePlace place = SourcePlace::current()) {
  return RunError{RunError::Form::failure_report, std::move(message), place};
}

}  // namespace runner
