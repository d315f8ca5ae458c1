#pragma once
// Declaring a case: CASE(name) { ... } defines the case function `name` and
// its registry entry `name_case`, whose position is where the name stands in
// the source. The macros must stand at the start of a line.

#include "cases_source.hpp"
#include "runner/case.hpp"

// Set by the build: this file's path relative to the project root, with the
// platform's separator.
#ifndef HANDOFF_CASES_SOURCE
#error "HANDOFF_CASES_SOURCE must name the file that declares the cases"
#endif

#define HANDOFF_DESCRIPTOR(case_name, macro_text, ignored, reason) \
  void case_name();                                                \
  extern const ::runner::CaseDescriptor case_name##_case;          \
  const ::runner::CaseDescriptor case_name##_case{                 \
      .name = #case_name,                                          \
      .ignore = (ignored),                                         \
      .ignore_message = (reason),                                  \
      .source_path = HANDOFF_CASES_SOURCE,                         \
      .start_line = __LINE__,                                      \
      .start_col = sizeof(macro_text),                             \
      .end_line = __LINE__,                                        \
      .end_col = sizeof(macro_text) + sizeof(#case_name) - 1,      \
      .kind = ::runner::CaseKind::integration,                     \
      .run = &(case_name),                                         \
  };                                                               \
  void case_name()

#define CASE(name) HANDOFF_DESCRIPTOR(name, "CASE(", false, nullptr)
#define IGNORED_CASE(name, reason) HANDOFF_DESCRIPTOR(name, "IGNORED_CASE(", true, reason)
