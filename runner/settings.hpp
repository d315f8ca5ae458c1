#pragma once
// The runner's settings: the environment variables that it reads, each with
// how its value is read and what the help says of it. The help's "Settings:"
// paragraph, the options' descriptions that name a setting, and every refusal
// of a setting's value are made from this table.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "options.hpp"
#include "time_limits.hpp"

namespace runner {

enum class Setting {
  threads,
  no_capture,
  allow_unstable,
  shuffle,
  shuffle_seed,
  time_unit,
  time_integration,
  time_documentation,
  backtrace,
};

// How a setting's value is read.
enum class SettingValue {
  switch_on,       // on when set to anything but "0"
  present,         // on when set at all, to anything
  positive_count,  // a decimal number above 0
  seed,            // a decimal number of up to 64 bits
  thresholds,      // "{warn},{critical}" in whole milliseconds
};

struct SettingRow {
  Setting id;
  const char* name;
  SettingValue value;
  std::string_view help;  // after its name in the help's "Settings:" paragraph; empty: nothing
};

// In the order that the help names them.
inline constexpr std::array<SettingRow, 9> kSettings{{
    {Setting::threads, "TEST_THREADS", SettingValue::positive_count, ""},
    {Setting::no_capture, "TEST_NOCAPTURE", SettingValue::switch_on, ""},
    {Setting::allow_unstable, "TEST_ALLOW_UNSTABLE", SettingValue::present, "lets -Z unstable-options through"},
    {Setting::shuffle, "TEST_SHUFFLE", SettingValue::switch_on, ""},
    {Setting::shuffle_seed, "TEST_SHUFFLE_SEED", SettingValue::seed, ""},
    {Setting::time_unit, "TEST_TIME_UNIT", SettingValue::thresholds, ""},
    {Setting::time_integration, "TEST_TIME_INTEGRATION", SettingValue::thresholds, ""},
    {Setting::time_documentation, "TEST_TIME_DOC", SettingValue::thresholds, ""},
    {Setting::backtrace, "TEST_BACKTRACE", SettingValue::switch_on, ""},
}};

constexpr const SettingRow& setting_row(Setting id) {
  for (const SettingRow& row : kSettings) {
    if (row.id == id) return row;
  }
  return kSettings.front();  // not reached: every setting has its row
}

constexpr const char* setting_name(Setting id) { return setting_row(id).name; }

// A setting's value as its row reads it. `on`: a switch that is on, or a
// setting that is present; `number` and `thresholds` for the rows that read
// them; `refusal`: the value is not one its row reads, said as the runner's
// failure report says it.
struct SettingRead {
  bool on = false;
  std::optional<std::uint64_t> number;
  std::optional<TimeThresholds> thresholds;
  std::optional<std::string> refusal;
};
SettingRead read_setting(const EnvLookup& env, Setting id);

// The help's "Settings:" paragraph as one line: every setting's name, in
// the table's order, with its help in parentheses where it has one.
std::string settings_sentence();

// The names of the rows that read `value`, each in backquotes: "`A`, `B` and `C`".
std::string quoted_setting_names(SettingValue value);

}  // namespace runner
