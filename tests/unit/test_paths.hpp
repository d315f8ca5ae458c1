#pragma once
// The programs and files the tests use, as the tests' platform sees them.
// Their values lie in one small generated source (test_paths.cpp.in), so a
// test's own source compiles the same in any checkout and a compiler cache
// serves a clone at another path.

namespace test_paths {

extern const char* const probe;               // tests/helpers/probe
extern const char* const scatter;             // tests/helpers/scatter
extern const char* const demo_suite;          // tests/demo
extern const char* const suite;               // handoff_integration
extern const char* const missing_tool_suite;  // the suite built to judge a tool that does not exist
extern const char* const independent_quib;    // tests/independent_quib: a second quib, in C
extern const char* const source_dir;          // the project root

}  // namespace test_paths
