/*
 * Turns the text of environment variables into typed values and builds help wording, both driven
 * by the `kSettings` table. `read_setting` finds the row, looks its name up through `env` and
 * picks a reader by the row's kind. A reader fills in either its value or `refusal`, never both,
 * so callers need to look at `refusal` before taking a missing value for an unset variable.
 */
#include "settings.hpp"

#include <chrono>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace runner {

namespace {

// "{warn},{critical}" in whole milliseconds, the warn time not above the critical one.
void read_thresholds(const std::string& name, const std::string& value, SettingRead& into) {
  const auto comma = value.find(',');
  // Splits at the first comma only: "1,2,3" gives the parts "1" and "2,3".
  if (comma == std::string::npos) {
    into.refusal =
        fmt::format("Duration variable {} expected to have 2 numbers separated by comma, but got {}", name, value);
    return;
  }
  std::array<std::uint64_t, 2> ms{};
  const std::array<std::string, 2> parts{value.substr(0, comma), value.substr(comma + 1)};
  for (std::size_t i = 0; i < 2; ++i) {
    // The cap keeps each count small enough to be expressed in nanoseconds within a signed 64-bit
    // integer.
    const auto parsed = parse_unsigned(parts[i], std::numeric_limits<std::int64_t>::max() / 1000000);
    if (!parsed.value) {
      into.refusal =
          fmt::format("Duration value in variable {} is expected to be a number, but got {}", name, parts[i]);
      return;
    }
    ms[i] = *parsed.value;
  }
  // Equal times pass: "100,100" is accepted, "200,100" refused.
  if (ms[0] > ms[1]) {
    into.refusal = "Test execution warn time should be less or equal to the critical time";
    return;
  }
  into.thresholds = TimeThresholds{std::chrono::milliseconds(ms[0]), std::chrono::milliseconds(ms[1])};
}

// A decimal number up to `max`, above 0 when `positive`; refused as "{name} is
// `{value}`, should be {what}."
void read_number(const std::string& name, const std::string& value, std::uint64_t max, bool positive,
                 std::string_view what, SettingRead& into) {
  const auto parsed = parse_unsigned(value, max);
  // "0" is refused for a positive count but is a valid seed.
  if (!parsed.value || (positive && *parsed.value == 0)) {
    into.refusal = fmt::format("{} is `{}`, should be {}.", name, value, what);
    return;
  }
  into.number = parsed.value;
}

}  // namespace

SettingRead read_setting(const EnvLookup& env, Setting id) {
  const SettingRow& row = setting_row(id);
  const std::string name = row.name;
  SettingRead read;
  const auto value = env(name);
  if (!value) return read;
  switch (row.value) {
    // An empty value also counts as on, since it differs from "0".
    case SettingValue::switch_on: read.on = *value != "0"; break;
    case SettingValue::present: read.on = true; break;
    case SettingValue::positive_count:
      read_number(name, *value, std::numeric_limits<std::size_t>::max(), true, "a positive integer", read);
      break;
    case SettingValue::seed:
      read_number(name, *value, std::numeric_limits<std::uint64_t>::max(), false, "a number", read);
      break;
    case SettingValue::thresholds: read_thresholds(name, *value, read); break;
  }
  return read;
}

std::string settings_sentence() {
  std::string text = "Settings:";
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    const SettingRow& row = kSettings[i];
    text += fmt::format(" {}{}{}", row.name, row.help.empty() ? "" : fmt::format(" ({})", row.help),
                        i + 1 == kSettings.size() ? "." : ",");
  }
  return text;
}

std::string quoted_setting_names(SettingValue value) {
  // Names are gathered first because the joining word depends on how many match: two give "`A` and
  // `B`", none gives an empty string.
  std::vector<std::string> names;
  for (const SettingRow& row : kSettings) {
    if (row.value == value) names.push_back(fmt::format("`{}`", row.name));
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace runner
