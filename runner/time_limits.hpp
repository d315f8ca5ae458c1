#pragma once
// The time limits of cases: warn and critical times per kind of case.

#include <chrono>

#include "runner/case.hpp"

namespace runner {

struct TimeThresholds {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

// Warn and critical times per kind of case; `enforce` comes from --ensure-time.
struct TimeOptions {
  bool enforce = false;
  TimeThresholds unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThresholds integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThresholds documentation{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThresholds other{std::chrono::seconds(60), std::chrono::seconds(120)};

  [[nodiscard]] const TimeThresholds& for_kind(CaseKind kind) const {
    switch (kind) {
      case CaseKind::unit: return unit;
      case CaseKind::integration: return integration;
      case CaseKind::documentation: return documentation;
      default: return other;
    }
  }
};

}  // namespace runner
