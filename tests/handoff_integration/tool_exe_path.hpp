#pragma once
// The tool executable under test: fixed when the suite is built, or chosen
// for a run with the TOOL_EXE_PATH setting.

#include <optional>
#include <string>

namespace handoff_integration {

// Absolute path of the tool this build was made for, in the platform's own
// form (backslashes on Windows).
extern const char* const TOOL_EXE_PATH;
// The same path with every backslash replaced by a forward slash.
extern const char* const TOOL_EXE_PATH_FORWARD;

// The name of the setting that chooses another tool for a run.
inline constexpr const char* kToolSetting = "TOOL_EXE_PATH";

// The tool that this run judges, as UTF-8 text in the platform's form: the
// setting when it is set and not empty (a relative path made absolute against
// the working directory), else the built-in path. Read once, at the first call.
const std::string& tool_exe_path();
// The same with every backslash replaced by a forward slash.
const std::string& tool_exe_path_forward();

// An error text when the setting names no executable file; nothing when the
// setting is unset, empty, or names one.
std::optional<std::string> check_tool_setting();

// The help's closing prose: which tool a run would judge, and how to choose another.
std::string tool_help_text();

}  // namespace handoff_integration
