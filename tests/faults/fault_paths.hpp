#pragma once
// What the fault matrix runs and reads; the values lie in one small generated
// source (fault_paths.cpp.in), so the test's own source compiles the same in
// any checkout.

namespace fault_paths {

extern const char* const faulty_tool;  // the stand-in that injects the fault its setting names
extern const char* const suite;        // handoff_integration
extern const char* const table;        // faults.tsv

}  // namespace fault_paths
