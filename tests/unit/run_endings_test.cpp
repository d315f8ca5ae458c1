// Every way a run can end, tried from a shell as a user does: output that
// cannot be written, the log file beside a machine-readable report, an
// inherited environment, interruption, fail-fast. After each: the status and
// the words on standard error, and nothing left behind.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "program_run.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"
#include "text_checks.hpp"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const bool kWindows = platform::kIsWindows;

// Runs a bash script with $SUITE and $DEMO naming the two runner programs and
// $TMPDIR a directory of the test's own. When the script is done, and before
// bash ends, the processes whose environment names a home below $TMPDIR (the
// run's tools and what they started) are listed into `left`: this process
// adopts what bash's children leave and would stop it itself with bash's run,
// so the list must be taken while bash still runs.
platform::Completed shell(const std::string& script, const fs::path& temp, const fs::path& left,
                          program_run::Settings env = {}) {
  return program_run::run_or_empty(
      {.program = "/bin/bash",
       .args = {"-c", script + "\n__status=$?; \"$SCATTER\" left \"$TMPDIR\" 5000 >\"$LEFT\"; exit $__status"},
       .settings = program_run::with({{"SUITE", test_paths::suite},
                                      {"DEMO", test_paths::demo_suite},
                                      {"SCATTER", test_paths::scatter},
                                      {"TMPDIR", platform::path_to_utf8(temp)},
                                      {"LEFT", platform::path_to_utf8(left)},
                                      {"TEST_ALLOW_UNSTABLE", "1"},
                                      {"TEST_NOCAPTURE", "0"},
                                      {"NO_COLOR", "1"}},
                                     env),
       .time_limit = 120s});
}

// The thread sanitizer's runtime writes a file of its own as a program
// starts, which a file-size limit stops before the program's main.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// The address sanitizer's runtime reserves more address space than any
// memory limit of these tests leaves.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// What a run left in `temp`. The thread sanitizer's runtime makes and at
// once unlinks a file "tsan.rodata.{pid}" there as a sanitized tool starts; a
// tool stopped in between leaves it, which is the runtime's, not the run's.
std::vector<std::string> entries_left(const fs::path& temp) {
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) {
    const std::string name = platform::path_to_utf8(entry.path().filename());
    if (!name.starts_with("tsan.rodata.")) left.push_back(name);
  }
  return left;
}

class RunEndings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kWindows) GTEST_SKIP() << "driven through bash";
  }
  platform::Completed shell(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {}) {
    return ::shell(script, temp_.path(), left_file(), std::move(env));
  }
  // Nothing of the run is left: no sandbox, no tool process (the tools were
  // sent SIGKILL before the runner ended; the list waited for their end).
  void expect_nothing_left(const std::string& what) {
    const auto left = platform::read_file(left_file());
    EXPECT_EQ(left ? *left : "(no list)", "\n") << what << ": processes left";
    EXPECT_EQ(entries_left(temp_.path()), std::vector<std::string>{}) << what << ": sandboxes left";
  }
  fs::path left_file() const { return records_.path() / "left"; }
  TempDir temp_;
  TempDir records_;
};

TEST_F(RunEndings, WriteFailuresAtEveryStageEndWithTheIoError) {
  // The slow case keeps the run going while the reader is gone already.
  const std::string slow = R"("$DEMO" --test-threads 1 slow passes)";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"help to a full device", R"("$SUITE" --help >/dev/full)"},
      {"listing to a full device", R"("$SUITE" --list >/dev/full)"},
      {"json listing to a full device", R"("$SUITE" -Zunstable-options --format json --list >/dev/full)"},
      {"pretty run to a full device", R"("$SUITE" >/dev/full)"},
      {"terse run to a full device", R"("$SUITE" -q >/dev/full)"},
      {"json run to a full device", R"("$SUITE" -Zunstable-options --format json >/dev/full)"},
      {"junit run to a full device", R"("$SUITE" -Zunstable-options --format junit >/dev/full)"},
      {"log file on a full device", R"("$SUITE" --logfile /dev/full >/dev/null)"},
      {"reader gone during a run", slow + " | head -c 1 >/dev/null"},
      {"reader gone, SIGPIPE ignored by the parent", "trap '' PIPE; " + slow + " | head -c 1 >/dev/null"},
      {"reader gone during a json run", slow + " -Zunstable-options --format json | head -c 1 >/dev/null"},
      {"reader gone during a junit run", slow + " -Zunstable-options --format junit | head -c 1 >/dev/null"},
      {"reader gone during a terse run", slow + " -q | head -c 1 >/dev/null"},
      {"reader gone during the whole suite", R"("$SUITE" --test-threads 17 | head -4 >/dev/null)"},
  };
  for (const auto& [what, command] : rows) {
    const auto done = shell(command + R"(; echo "status ${PIPESTATUS[0]}")", {{"DEMO_SLOW_MS", "1500"}});
    EXPECT_EQ(done.out, "status 101\n") << what << "\n" << done.err;
    EXPECT_EQ(done.err.rfind("error: io error when listing tests: ", 0), 0U) << what << "\n" << done.err;
    EXPECT_LACKS(done.err, "aborting") << what << "\n" << done.err;
    expect_nothing_left(what);
  }
}

TEST_F(RunEndings, LogFileWarningKeepsMachineReadableOutputClean) {
  const std::string log = platform::path_to_utf8(temp_.path() / "run.log");
  const auto json = shell(R"("$SUITE" -Zunstable-options --format json --logfile ")" + log + R"(" extract)");
  EXPECT_EQ(json.exit_code, 0) << json.err;
  std::istringstream lines(json.out);
  std::string line;
  int parsed = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    ++parsed;
  }
  EXPECT_EQ(parsed, 6);
  EXPECT_EQ(json.err, "warning: `--logfile` is deprecated\n");

  const auto junit = shell(R"("$SUITE" -Zunstable-options --format junit --logfile ")" + log + R"(" extract)");
  EXPECT_EQ(junit.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites>", 0), 0U) << junit.out;

  const auto listing = shell(R"("$SUITE" --list --logfile ")" + log + R"(" extract_from_valid)");
  EXPECT_EQ(listing.out, "extract_from_valid_manifest: test\n\n1 test, 0 benchmarks\n");
  EXPECT_EQ(listing.err, "warning: `--logfile` is deprecated\n");
  fs::remove(temp_.path() / "run.log");
}

TEST_F(RunEndings, InheritedControlVariablesDoNotReachTheTool) {
  for (const char* variable : {"QUIB_HANDOFF_CHILD", "QUIB_UNDER_WRAPPER", "ZARN_TRAMPOLINE_GUARD"}) {
    const auto done = shell(R"("$SUITE" -q)", {{variable, "1"}});
    EXPECT_EQ(done.exit_code, 0) << variable << "\n" << done.out;
  }
  expect_nothing_left("control variables");
}

TEST_F(RunEndings, EmptyTmpdirMeansTheDefault) {
  const auto done = shell(R"(TMPDIR= "$SUITE" -q handoff_none_when_manifest_missing)");
  EXPECT_EQ(done.exit_code, 0) << done.out;
}

TEST_F(RunEndings, WhatTheParentLeftChangesNoVerdict) {
  // A parent that ignores SIGCHLD: the runner still reads every tool's exit.
  const auto reaped = shell(R"(env --ignore-signal=CHLD "$SUITE" -q handoff_none trampoline_forwards)");
  EXPECT_EQ(reaped.exit_code, 0) << reaped.out << reaped.err;
  // A file-size limit that the report meets: the I/O error, not a silent SIGXFSZ.
  if (!kThreadSanitizer) {
    const auto limited = shell(
        R"((ulimit -f 0; "$SUITE" -q extract >"$TMPDIR/report.txt"); echo "status $?"; rm -f "$TMPDIR/report.txt")");
    EXPECT_EQ(limited.out, "status 101\n") << limited.err;
    EXPECT_EQ(limited.err.rfind("error: io error when listing tests: ", 0), 0U) << limited.err;
    expect_nothing_left("a file-size limit");
  }
  // Standard output closed: the log file does not take its place.
  const auto closed = shell(R"(TEST_ALLOW_UNSTABLE=1 "$SUITE" -Zunstable-options --format json --logfile )"
                            R"("$TMPDIR/run.log" extract >&-; echo "status $?" >&2; rm -f "$TMPDIR/run.log")");
  EXPECT_CONTAINS(closed.err, "error: io error when listing tests: ");
  EXPECT_CONTAINS(closed.err, "status 101\n");
  expect_nothing_left("standard output closed");
  // Standard output left non-blocking, its reader slow to start: the runner
  // waits for room instead of failing with EAGAIN. The tool's 300 kB of
  // standard error, quoted by every failing case, is far more than a pipe holds.
  const TempDir tools;
  const fs::path tool = tools.path() / "quib";
  std::ofstream(tool) << "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' x >&2\nexit 3\n";
  fs::permissions(tool, fs::perms::owner_all);
  const auto waited =
      shell(R"(perl -MFcntl -e 'fcntl(STDOUT, F_SETFL, fcntl(STDOUT, F_GETFL, 0) | O_NONBLOCK) or die; exec @ARGV' )"
            R"("$SUITE" -q --skip contract_ | { sleep 1; wc -c; }; echo "status ${PIPESTATUS[0]}")",
            {{"TOOL_EXE_PATH", platform::path_to_utf8(tool)}});
  EXPECT_EQ(waited.err, "");
  int bytes = 0;
  int status = 0;
  ASSERT_EQ(std::sscanf(waited.out.c_str(), "%d\nstatus %d", &bytes, &status), 2) << waited.out;
  EXPECT_GT(bytes, 4 * 300000) << "the failing cases' quotes are written whole";
  EXPECT_EQ(status, 101) << "the cases fail, the report does not";
  expect_nothing_left("a non-blocking standard output");
}

TEST_F(RunEndings, AThreadThatCannotStartIsAnErrorNotACrash) {
  if (kAddressSanitizer || kThreadSanitizer)
    GTEST_SKIP() << "a sanitizer's runtime does not start under the memory limit";
  // A stack size limit of 4 GB is every new thread's stack; the address
  // space limit leaves room for the program but not for one such thread.
  const std::string limits = "ulimit -s 4000000; ulimit -v 3000000; ";
  for (const char* options : {"--list", "", "--exact handoff_none_when_manifest_missing_passes_through"}) {
    const auto done = shell("(" + limits + R"("$SUITE" )" + options + R"(); echo "status $?")");
    EXPECT_EQ(done.out, "status 101\n") << options;
    EXPECT_EQ(done.err.rfind("error: failed to start the thread that handles interruptions: ", 0), 0U)
        << options << "\n"
        << done.err;
    expect_nothing_left(options);
  }
  // Help starts no thread and is written as always.
  const auto help = shell("(" + limits + R"("$SUITE" --help >/dev/null); echo "status $?")");
  EXPECT_EQ(help.out, "status 0\n") << help.err;
}

TEST_F(RunEndings, ATemporaryDirectoryThatCannotHoldAnInstallIsNamedNotBlamedOnTheTool) {
  // A line break in its path is nothing special: every case passes.
  const auto broken = shell(R"(mkdir "$TMPDIR/line
break" && TMPDIR="$TMPDIR/line
break" "$SUITE" -q; echo "status $?"; rmdir "$TMPDIR/line
break")");
  EXPECT_CONTAINS(broken.out, "status 0\n");
  // Not valid UTF-8: no manifest can name an install there.
  const auto invalid = shell(R"(bad="$TMPDIR"/bad$'\xff' && mkdir "$bad" && TMPDIR="$bad" "$SUITE" )"
                             R"(--exact trampoline_forwards_to_new_binary; echo "status $?"; rmdir "$bad")");
  EXPECT_CONTAINS(invalid.out, "cannot hold an install of the tool: its path is not valid UTF-8");
  EXPECT_CONTAINS(invalid.out, "status 101\n");
  // Mounted noexec, where a mount namespace of our own can be had.
  const auto noexec =
      shell(R"(unshare -rm sh -c 'mkdir -p "$TMPDIR/nx" && mount -t tmpfs -o noexec none "$TMPDIR/nx" &&)"
            R"( TMPDIR="$TMPDIR/nx" "$SUITE" --exact trampoline_forwards_to_new_binary; echo "status $?"')");
  if (noexec.exit_code == 0) {
    EXPECT_CONTAINS(noexec.out,
                    "/nx cannot hold an install of the tool: its file system is mounted without "
                    "permission to run programs (noexec)");
    EXPECT_CONTAINS(noexec.out, "status 101\n");
  }
  std::error_code ec;
  fs::remove(temp_.path() / "nx", ec);
  expect_nothing_left("odd temporary directories");
}

TEST_F(RunEndings, TheCommandLineAndTheSuitesPlaceAreKnownWithoutProc) {
  // The sanitizers' runtimes read /proc themselves, at start and at exit.
  if (kAddressSanitizer || kThreadSanitizer) GTEST_SKIP() << "a sanitizer's runtime needs /proc";
  // A mount namespace of our own where /proc is an empty directory.
  const std::string hidden = R"(unshare -rm sh -c 'mount -t tmpfs none /proc && exec "$@"' sh )";
  const auto probe = shell(hidden + "true");
  if (probe.exit_code != 0) GTEST_SKIP() << "no mount namespace here: " << probe.err;
  const auto listed = shell(hidden + R"("$SUITE" --list --exact handoff_none_when_manifest_missing_passes_through)");
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "handoff_none_when_manifest_missing_passes_through: test\n\n1 test, 0 benchmarks\n");
  const auto unknown = shell(hidden + R"("$SUITE" --bogus)");
  EXPECT_EQ(unknown.exit_code, 101);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "error: Unrecognized option: 'bogus'\n");
  // The stand-in and the recorder beside the suite are found all the same,
  // also when the suite is started by a relative path.
  const auto ran = shell(R"sh(cd "$(dirname "$SUITE")" && )sh" + hidden +
                         R"sh(./"$(basename "$SUITE")" --exact handoff_none_when_manifest_missing_passes_through )sh"
                         R"sh(contract_trampoline_runs_installed_copy)sh");
  EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
  EXPECT_CONTAINS(ran.out, "test result: ok. 2 passed;");
}

TEST_F(RunEndings, InterruptionStopsToolsRemovesSandboxesAndEndsBySignal) {
  struct Row {
    const char* what;
    const char* signal;
    const char* target;  // "-$pid": the whole process group, as a terminal sends it
    int status;
  };
  // Tools that never end by themselves: the run can end only by stopping them.
  const TempDir tools;
  const fs::path tool = tools.path() / "quib";
  std::ofstream(tool) << "#!/bin/sh\nexec sleep 600\n";
  fs::permissions(tool, fs::perms::owner_all);
  for (const Row& row :
       {Row{"Ctrl-C to the process group", "INT", "-$pid", 130},
        Row{"SIGTERM to the runner alone", "TERM", "$pid", 143}, Row{"SIGHUP to the runner alone", "HUP", "$pid", 129},
        Row{"Ctrl-\\ to the process group", "QUIT", "-$pid", 131}}) {
    // Job control gives the run a process group of its own and keeps SIGINT
    // at its default, as an interactive shell does.
    const std::string script = std::string(R"(set -m; "$SUITE" --test-threads 17 >/dev/null 2>err & pid=$!; sleep 1;
      kill -)") + row.signal + " " +
                               row.target + R"(; wait $pid; echo "status $?"; cat err >&2; rm err)";
    const auto done = shell("cd \"$TMPDIR\" && " + script, {{"TOOL_EXE_PATH", platform::path_to_utf8(tool)}});
    EXPECT_EQ(done.out, fmt::format("status {}\n", row.status)) << row.what;
    // (bash adds its own note on the job's end before the runner's line.)
    const std::string line = std::string("\nerror: interrupted by SIG") + row.signal + ", ";
    const auto at = done.err.find(line);
    ASSERT_NE(at, std::string::npos) << row.what << "\n" << done.err;
    EXPECT_NE(done.err.find(" running tests stopped\n", at), std::string::npos) << row.what << "\n" << done.err;
    expect_nothing_left(row.what);
  }
}

TEST_F(RunEndings, AnInterruptedRunReportsTheFailuresItHadBeforeItsInterruptionLine) {
  // A tool that hangs, bounded at a second: the cases without a limit of
  // their own fail at once, the handoff child's 20 s case is still waiting
  // when the run is stopped.
  const TempDir tools;
  const fs::path tool = tools.path() / "quib";
  std::ofstream(tool) << "#!/bin/sh\nexec sleep 600\n";
  fs::permissions(tool, fs::perms::owner_all);
  const std::string script =
      R"(set -m; "$SUITE" --test-threads 4 handoff_child_defers_via_sentinel_exit_code trampoline_forwards_to_new_binary )"
      R"(>out 2>err & pid=$!; sleep 5; kill -TERM $pid; wait $pid; echo "status $?"; cat out; cat err >&2; rm out err)";
  const auto done =
      shell("cd \"$TMPDIR\" && " + script, {{"TOOL_EXE_PATH", platform::path_to_utf8(tool)}, {"TOOL_TIME_LIMIT", "1"}});
  EXPECT_EQ(done.out.rfind("status 143\n", 0), 0U) << done.out;
  EXPECT_CONTAINS(done.out, "\nfailures:\n\n---- trampoline_forwards_to_new_binary stdout ----\n");
  EXPECT_CONTAINS(done.out, "still running at the 1 s bound that TOOL_TIME_LIMIT sets");
  EXPECT_CONTAINS(done.out, "\nfailures:\n    trampoline_forwards_to_new_binary\n");
  EXPECT_LACKS(done.out, "test result:");
  EXPECT_CONTAINS(done.err, "error: interrupted by SIGTERM, 1 running test stopped\n");
  expect_nothing_left("the interrupted run");
}

TEST_F(RunEndings, WhatAToolLeavesOutOfItsGroupsReachEndsWithTheRun) {
  // Tools that start processes out of their process group's reach and end;
  // the cases run side by side, so that runs end while others still go on.
  struct Row {
    const char* what;
    const char* script;
  };
  const std::vector<Row> rows = {
      {"a daemon in a session of its own", "setsid sleep 60 </dev/null >/dev/null 2>&1 &\nsleep 0.5\n"},
      {"a middle in a session of its own with a sleeper in a group of its own",
       "\"$SCATTER\" tree 60000 0 60000 >/dev/null\n"},
      {"the same with the middle ending at once", "\"$SCATTER\" tree 60000 0 0 >/dev/null\n"},
  };
  const TempDir tools;
  const fs::path tool = tools.path() / "quib";
  for (const Row& row : rows) {
    std::ofstream(tool) << "#!/bin/sh\n" << row.script << "exit 0\n";
    fs::permissions(tool, fs::perms::owner_all);
    const auto done = shell(R"("$SUITE" -q --test-threads 17 handoff_ trampoline_ under_wrapper)",
                            {{"TOOL_EXE_PATH", platform::path_to_utf8(tool)}});
    EXPECT_EQ(done.exit_code, 101) << row.what << "\n" << done.out;  // no marker is right: not the point here
    expect_nothing_left(row.what);
  }
}

TEST_F(RunEndings, WhatAKilledRunLeftTheNextRunRemoves) {
  // Tools that take their time, so that the run is killed with sandboxes made.
  const TempDir tools;
  const fs::path tool = tools.path() / "quib";
  std::ofstream(tool) << "#!/bin/sh\nsleep 30\n";
  fs::permissions(tool, fs::perms::owner_all);
  // Its tools go on in process groups of their own: the script ends them.
  const auto killed = shell(R"("$SUITE" --test-threads 4 >/dev/null 2>&1 & pid=$!; sleep 1; kill -KILL $pid;)"
                            R"( wait $pid; echo "status $?"; kill -KILL $("$SCATTER" left "$TMPDIR" 0) 2>/dev/null)",
                            {{"TOOL_EXE_PATH", platform::path_to_utf8(tool)}});
  EXPECT_EQ(killed.out, "status 137\n") << killed.err;
  std::size_t sandboxes = 0;
  std::size_t locks = 0;
  for (const std::string& name : entries_left(temp_.path())) {
    if (name.starts_with(".tmp")) ++sandboxes;
    if (name.starts_with(".handoff_integration-run-")) ++locks;
  }
  ASSERT_GT(sandboxes, 0U);
  EXPECT_EQ(locks, 1U);

  const auto next = shell(R"("$SUITE" -q extract)");
  EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_EQ(next.err, fmt::format("removed {} {} left by earlier runs that ended without cleaning up\n", sandboxes,
                                  sandboxes == 1 ? "sandbox" : "sandboxes"));
  expect_nothing_left("a killed run, then another");
  // Nothing is left to say the next time.
  EXPECT_EQ(shell(R"("$SUITE" -q extract)").err, "");
}

TEST_F(RunEndings, FailFastLeavesNothingBehind) {
  // Every case fails its time limit, so the first result stops the run while
  // the two-second tool cases still run.
  const auto done = shell(R"("$SUITE" -Zunstable-options --fail-fast --ensure-time --test-threads 17)",
                          {{"TEST_TIME_INTEGRATION", "0,0"}});
  EXPECT_EQ(done.exit_code, 101) << done.out;
  expect_nothing_left("fail-fast");
}

}  // namespace
