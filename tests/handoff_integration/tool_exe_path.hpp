#pragma once
// The tool executable under test: fixed when the suite is built, or chosen
// for a run with the TOOL_EXE_PATH setting; and the other programs that come
// with the suite.

#include <filesystem>
#include <optional>
#include <string>

namespace handoff_integration {

// The tool this build was made for, in the platform's own form (backslashes
// on Windows): an absolute path, or the file name alone of the stand-in that
// lies beside the suite's own executable, wherever the suite is unpacked.
extern const char* const TOOL_EXE_PATH;

// The name of the setting that chooses another tool for a run.
inline constexpr const char* kToolSetting = "TOOL_EXE_PATH";

// The tool that this run judges, as UTF-8 text in the platform's form: the
// setting when it is set and not empty (a relative path made absolute against
// the working directory), else the built-in path made absolute. Read once, at
// the first call.
const std::string& tool_exe_path();
// The same with every backslash replaced by a forward slash.
const std::string& tool_exe_path_forward();

// The recorder program that comes with the suite, beside its executable: it
// writes how it was started to "recorded.txt" beside itself and ends with the
// code that "exit-code.txt" beside it holds.
std::filesystem::path recorder_exe_path();

// An error text when the suite cannot find the programs beside it, or when
// the setting names no executable file; nothing otherwise.
std::optional<std::string> check_tool_choice();

// The help's closing prose: which tool a run would judge, and how to choose another.
std::string tool_help_text();

}  // namespace handoff_integration
