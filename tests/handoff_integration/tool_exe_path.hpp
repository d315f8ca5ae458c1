#pragma once
// The tool executable under test, fixed when the suite is built.

namespace handoff_integration {

// Absolute path of the tool, in the platform's own form (backslashes on Windows).
extern const char* const TOOL_EXE_PATH;
// The same path with every backslash replaced by a forward slash.
extern const char* const TOOL_EXE_PATH_FORWARD;

}  // namespace handoff_integration
