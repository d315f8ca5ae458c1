// The cases of the handoff integration suite: four that call the handoff
// library in-process, twelve that run the tool in throw-away homes, one that
// is registered but ignored, and the contract cases, each walking the variants
// of one rule of the tool's contract.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "case.hpp"
#include "contract.hpp"
#include "fixtures.hpp"
#include "handoff/handoff.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "runner/check.hpp"
#include "tool_run.hpp"
#include "variants.hpp"
#include "vocabulary.hpp"

namespace handoff_integration {

namespace fs = std::filesystem;
using runner::check;
using runner::check_eq;
using runner::check_ne;

namespace {

// Parses a literal for the in-process cases. A parse error is reported through fail_setup, so a
// bad literal reads as a broken case and not as a wrong lookup. Nothing follows the handler, so
// fail_setup must not return: running off the end of a function that returns a value is undefined
// behaviour.
handoff::PluginManifest parse_manifest(std::string_view text,
                                       runner::SourcePlace place = runner::SourcePlace::current()) {
  try {
    return handoff::PluginManifest::parse(text);
  } catch (const std::exception& e) {
    fail_setup(e.what(), place);
  }
}

// Builds a fresh command on each call, so the variables that a case adds afterwards belong to that
// run alone. The id and the interval travel as argument text, which is why callers write "2" and
// not a number.
platform::Command poll_command(const fs::path& home, std::string_view id, std::string_view interval,
                               bool psyche = false) {
  // Start from tool_command and replace just the arguments. Cases append to env instead of
  // assigning it, which keeps whatever tool_command has put there.
  platform::Command command = tool_command(home);
  command.args = poll_arguments(id, interval, psyche);
  return command;
}

platform::Command list_command(const fs::path& home) {
  platform::Command command = tool_command(home);
  command.args = {"list"};
  return command;
}

// A run of `quib list`.
ToolRun run_list(const fs::path& home, runner::SourcePlace place = runner::SourcePlace::current()) {
  return run_tool(list_command(home), "quib list", place);
}

// A home whose manifest names `install_dir`, which holds binary B.
void write_manifest(const fs::path& home, const fs::path& install_dir,
                    runner::SourcePlace place = runner::SourcePlace::current()) {
  // Writes the manifest separately from setup_host_home, for cases that know the install directory
  // only once the home exists, such as one that lies inside the home.
  write_file(home / manifest_file(), manifest_json(install_dir), place);
}

}  // namespace

CASE(extract_from_valid_manifest) {
  const auto manifest =
      parse_manifest(R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"/path/to/zarn","version":"1.8.5"}]}})");
  // The path is expected back exactly as the manifest spells it; no such directory has to exist
  // for the lookup to answer.
  check_eq(handoff::extract_install_path(manifest), std::optional<std::string_view>("/path/to/zarn"));
}

CASE(extract_from_missing_plugin) {
  const auto manifest = parse_manifest(R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})");
  // The lookup goes by the plugin's key. The other plugin's "/x" must not stand in for the missing
  // record, so the result is an empty optional.
  check_eq(handoff::extract_install_path(manifest), std::optional<std::string_view>());
}

CASE(is_same_file_literal_path_equality) {
  const fs::path p = "/some/path/quib.exe";
  // One path compared with itself is the same file even if nothing lies there, so the answer
  // cannot depend on opening it.
  CHECK_THAT(handoff::is_same_file(p, p), "handoff::is_same_file(&p, &p)");
}

CASE(is_same_file_nonexistent_pair_returns_false) {
  const fs::path a = "/nonexistent/a/quib.exe";
  const fs::path b = "/nonexistent/b/quib.exe";
  // Both paths end in quib.exe but differ in their directory. Neither an equal file name nor a
  // failed lookup on both sides may count as a match.
  CHECK_THAT(!handoff::is_same_file(a, b), "!handoff::is_same_file(&a, &b)");
}

CASE(handoff_none_when_manifest_missing_passes_through) {
  const SandboxHome home = setup_host_home(std::nullopt);
  const ToolRun list = run_list(home.path());
  check_eq(list.exit_code, 0);
  // The bare word is wider than the full marker: it also catches a hand-over that was attempted
  // and failed, whose message still speaks of the trampoline.
  check(!contains(list.stderr_text, kTrampolineWord),
        runner::failure_text("no trampoline output expected with missing manifest, got: {}", list.stderr_text));
  check(!contains(list.stderr_text, kHandoffMarker),
        runner::failure_text("no HANDOFF marker expected with missing manifest, got: {}", list.stderr_text));
  // The checks above would also pass for a run that printed nothing. The hint shows that the tool
  // carried out list itself.
  check(contains(list.stderr_text, kNoListenersHint),
        runner::failure_text("expected LIST-05 hint in stderr, got: {}", list.stderr_text));
}

CASE(handoff_none_when_manifest_malformed_passes_through) {
  // Text that is not JSON must count as no pending hand-over and not as an error of the command,
  // so list still ends with 0.
  const SandboxHome home = setup_host_home("NOT JSON");
  const ToolRun list = run_list(home.path());
  check_eq(list.exit_code, 0);
  check(!contains(list.stderr_text, kTrampolineWord),
        runner::failure_text("malformed manifest must not produce trampoline output, got: {}", list.stderr_text));
  check(!contains(list.stderr_text, kHandoffMarker),
        runner::failure_text("no HANDOFF marker expected with malformed manifest, got: {}", list.stderr_text));
}

CASE(handoff_none_when_zarn_mokett_missing) {
  // Well-formed JSON with a usable record under another key: this tells a missing plugin apart
  // from a missing or malformed manifest.
  const SandboxHome home = setup_host_home(R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})");
  const ToolRun list = run_list(home.path());
  check_eq(list.exit_code, 0);
  check(!contains(list.stderr_text, kHandoffMarker),
        runner::failure_text("no HANDOFF marker expected with missing zarn@mokett, got: {}", list.stderr_text));
}

CASE(handoff_none_when_installpath_has_no_binary) {
  const SandboxHome home = setup_host_home(std::nullopt);
  // The directory exists and the manifest names it, so the lookup succeeds and the run gets as far
  // as looking for the binary. It lies inside the home and is removed with it.
  const fs::path install_dir = home.path() / "empty_install_dir";
  make_directories(install_dir);
  write_manifest(home.path(), install_dir);
  const ToolRun list = run_list(home.path());
  check_eq(list.exit_code, 0);
  check(!contains(list.stderr_text, kHandoffMarker),
        runner::failure_text("no HANDOFF marker expected when installPath has no quib.exe, got: {}", list.stderr_text));
}

CASE(trampoline_forwards_to_new_binary) {
  const SandboxHome home = setup_host_home(std::nullopt);
  // A SandboxHome serves here as a plain temporary directory. Binary B is a copy of the same
  // program, so its output looks like the tool's own and the marker is what shows that a hand-over
  // took place.
  const SandboxHome install_dir;
  const fs::path binary_b = copy_tool_binary(install_dir.path());
  write_manifest(home.path(), install_dir.path());
  platform::Command command = tool_command(home.path());
  command.args = {"whoami"};
  const ToolRun run = run_tool(command, "quib whoami");
  check(contains(run.stderr_text, kTrampolineMarker),
        runner::failure_text(
            "expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='{}' stdout='{}'",
            run.stderr_text, run.stdout_text));
  check(contains(run.stderr_text, path_text(binary_b.filename())) ||
            contains(run.stderr_text, path_text(binary_b.parent_path())),
        runner::failure_text("HANDOFF marker should reference binary_b's path; got stderr='{}'", run.stderr_text));
  // The marker announces the hand-over but does not prove that it succeeded, so both failure texts
  // are ruled out separately.
  check(!contains(run.stderr_text, kTrampolineFailures[0]),
        runner::failure_text("trampoline should succeed, stderr: {}", run.stderr_text));
  check(!contains(run.stderr_text, kTrampolineFailures[1]),
        runner::failure_text("trampoline should succeed, stderr: {}", run.stderr_text));
  // Both codes are accepted because the case is about who runs the command, not about what whoami
  // finds in this home.
  check(run.exit_code == 0 || run.exit_code == 1,
        runner::failure_text("exit code {} unexpected; stderr: {}; stdout: {}", run.exit_code, run.stderr_text,
                             run.stdout_text));
}

CASE(trampoline_guard_breaks_infinite_loop) {
  const SandboxHome home = setup_host_home(std::nullopt);
  const SandboxHome install_dir;
  copy_tool_binary(install_dir.path());
  write_manifest(home.path(), install_dir.path());
  platform::Command command = tool_command(home.path());
  // The world is the same as in trampoline_forwards_to_new_binary, where a hand-over is due. With
  // the guard already set, as for a process that was itself handed over to, the tool must run the
  // command and not start another copy.
  command.env.emplace_back(kGuardVariable, "1");
  command.args = {"--help"};
  const ToolRun run = run_tool(command, "quib --help");
  // The banner may come on either stream. The line break between the two keeps a match from
  // forming across the seam.
  const std::string combined = fmt::format("{}\n{}", run.stdout_text, run.stderr_text);
  check_eq(run.exit_code, 0);
  check(contains(combined, kHelpBanner),
        runner::failure_text("expected help banner, got stdout='{}' stderr='{}'", run.stdout_text, run.stderr_text));
  check(!contains(run.stderr_text, kTrampolineMarker),
        runner::failure_text("HANDOFF marker must not appear when guard is set, got stderr: {}", run.stderr_text));
  check(!contains(run.stderr_text, kTrampolineWord),
        runner::failure_text("trampoline should be guarded, got stderr: {}", run.stderr_text));
}

CASE(handoff_child_env_bypasses_duplicate_guard) {
  constexpr std::string_view id = "dup-bypass-test";
  const SandboxHome home1 = setup_host_home(std::nullopt);
  register_listener(home1.path(), id);
  // The control run comes first: without it, a missing DUPLICATE in the second run could just as
  // well mean that the registration was not seen as live.
  const ToolRun control = run_tool(poll_command(home1.path(), id, "2"), "control quib poll");
  check(contains(control.stderr_text, kDuplicateMarker),
        runner::failure_text("control run must emit DUPLICATE (validates guard works); got: {}", control.stderr_text));
  check_eq(control.exit_code, 1, "control run must exit 1 on DUPLICATE");

  // A second home with the same id, so that nothing the control run left behind can sway the
  // result. The added variable is then the difference between the two runs.
  const SandboxHome home2 = setup_host_home(std::nullopt);
  register_listener(home2.path(), id);
  platform::Command fix = poll_command(home2.path(), id, "2");
  fix.env.emplace_back(kHandoffChildVariable, "1");
  const ToolRun run = run_tool(fix, "fix quib poll");
  check(!contains(run.stderr_text, kDuplicateMarker),
        runner::failure_text("with QUIB_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: {}", run.stderr_text));
  // Only the refusal's code is excluded; how the poll ends otherwise is left open.
  check_ne(run.exit_code, 1,
           runner::failure_text("with bypass, exit must not be 1 (DUPLICATE); got code={} stderr={}", run.exit_code,
                                run.stderr_text));
}

CASE(handoff_child_does_not_wipe_inbox) {
  constexpr std::string_view id = "inbox-preserve-test";
  const SandboxHome home = setup_host_home(std::nullopt);
  // register_listener returns the listener's own directory, and the messages go into the inbox
  // below it before the tool starts.
  const fs::path inbox = register_listener(home.path(), id) / "inbox";
  write_file(inbox / "foo.msg", "hello from foo");
  write_file(inbox / "bar.msg", "hello from bar");
  platform::Command command = poll_command(home.path(), id, "2");
  command.env.emplace_back(kHandoffChildVariable, "1");
  const ToolRun run = run_tool(command, "quib poll");
  // This check carries the two below: a poll refused as a duplicate would leave the inbox
  // untouched as well, and the files would then survive for the wrong reason.
  check_ne(run.exit_code, 1,
           runner::failure_text("exit code must not be 1 \u2014 bypass may have failed; stderr: {}", run.stderr_text));
  check(file_exists(inbox / "foo.msg"), "inbox/foo.msg must survive handoff child spawn (no --setup in argv)");
  check(file_exists(inbox / "bar.msg"), "inbox/bar.msg must survive handoff child spawn (no --setup in argv)");
}

CASE(under_wrapper_env_causes_exit_2_and_defer_tag) {
  constexpr std::string_view id = "under-wrap-defer-test";
  // Declared first so that it is released last, after the install directory.
  std::optional<SandboxHome> home;
  const SandboxHome install_dir;
  copy_tool_binary(install_dir.path());
  // The home can be filled only now, because its manifest must name the install directory, which
  // is made after it.
  home = setup_host_home(manifest_json(install_dir.path()));
  platform::Command command = poll_command(home->path(), id, "5", /*psyche=*/true);
  command.env.emplace_back(kUnderWrapperVariable, "1");
  // Without the guard the pending hand-over could be taken by the trampoline at the start, and the
  // poll would not reach the point where a wrapped run defers.
  command.env.emplace_back(kGuardVariable, "1");
  const ToolRun run = run_tool(command, "quib poll");
  const std::string defer = fmt::format("{}{}", kDeferMarker, id);
  // The relay text includes the id and " target=", so the check is aimed at a relay started for
  // this listener and not at other HANDOFF output.
  const std::string relay = fmt::format("{}{} target=", kHandoffMarker, id);
  check_eq(run.exit_code, 2,
           runner::failure_text("exit code must be 2 for HANDOFF_DEFER; stderr='{}' stdout='{}'", run.stderr_text,
                                run.stdout_text));
  check(contains(run.stderr_text, defer),
        runner::failure_text("stderr must contain '{}'; got: {}", defer, run.stderr_text));
  check(!contains(run.stderr_text, relay),
        runner::failure_text("stderr must NOT contain stdio-relay 'HANDOFF:{} target='; got: {}", id, run.stderr_text));
}

CASE(under_wrapper_env_without_handoff_polls_normally) {
  constexpr std::string_view id = "under-wrap-no-handoff-test";
  const SandboxHome home = setup_host_home(std::nullopt);
  // Counterpart of the case above: the same wrapper variable and the same psyche poll, but no
  // manifest. It shows that exit code 2 comes from the pending hand-over and not from the variable
  // alone.
  platform::Command command = poll_command(home.path(), id, "2", /*psyche=*/true);
  command.env.emplace_back(kUnderWrapperVariable, "1");
  const ToolRun run = run_tool(command, "quib poll");
  check_eq(run.exit_code, 0,
           runner::failure_text("without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='{}' stdout='{}'",
                                run.stderr_text, run.stdout_text));
  check(contains(run.stdout_text, kPulseTrigger),
        runner::failure_text("stdout must contain PULSE_TRIGGER; got: {}", run.stdout_text));
  check(!contains(run.stderr_text, kDeferMarker),
        runner::failure_text("stderr must NOT contain HANDOFF_DEFER when no handoff is pending; got: {}",
                             run.stderr_text));
}

CASE(handoff_none_when_installpath_points_to_same_binary) {
  const SandboxHome home = setup_host_home(std::nullopt);
  const fs::path install_dir = tool_directory();
  // If no binary lay there, the run would pass for the same reason as with an empty install
  // directory, and the comparison with the running tool would go untested.
  check(file_exists(install_dir / tool_file_name()), "expected quib.exe in install_dir for this test");
  write_manifest(home.path(), install_dir);
  const ToolRun list = run_list(home.path());
  check_eq(list.exit_code, 0);
  check(!contains(list.stderr_text, kTrampolineMarker),
        runner::failure_text("HANDOFF marker must not appear when target == current_exe, got: {}", list.stderr_text));
}

CASE(handoff_child_defers_via_sentinel_exit_code) {
  constexpr std::string_view id = "fix-d-defer-test";
  std::optional<SandboxHome> home;  // released after the install directory
  const SandboxHome install_dir;
  copy_tool_binary(install_dir.path());
  home = setup_host_home(manifest_json(install_dir.path()));
  // The id is registered, so the run also relies on the child variable to get past the duplicate
  // check; a refusal would end with 1 and not with the sentinel.
  register_listener(home->path(), id);
  platform::Command command = poll_command(home->path(), id, "10");
  command.env.emplace_back(kHandoffChildVariable, "1");
  command.env.emplace_back(kGuardVariable, "1");
  // Bounds the run, so that a child that keeps polling instead of deferring ends as a failure and
  // does not hold up the suite.
  command.time_limit = kDeferralLimit;
  const ToolRun run = run_tool(command, "quib poll");
  const std::string bubble = fmt::format("{}{}", kBubbleMarker, id);
  const std::string relay = fmt::format("{}{} target=", kHandoffMarker, id);
  // The sentinel 42 differs from the duplicate's 1 and from the wrapped run's 2, so the code alone
  // tells the three endings apart.
  check_eq(
      run.exit_code, HANDOFF_DEFER_EXIT_CODE,
      runner::failure_text("Fix D: handoff-child must exit with HANDOFF_DEFER_EXIT_CODE (42), got code={} stderr={} "
                           "stdout={}",
                           run.exit_code, run.stderr_text, run.stdout_text));
  check(contains(run.stderr_text, bubble),
        runner::failure_text("Fix D: stderr must contain '{}'; got: {}", bubble, run.stderr_text));
  check(!contains(run.stderr_text, relay),
        runner::failure_text(
            "Fix D: stderr MUST NOT contain stdio-relay '{}'; that would indicate the handoff-child wrongly "
            "spawned its own relay child. Got: {}",
            relay, run.stderr_text));
}

constexpr const char* kSlowContractReason = "slow: every variant waits one pulse interval; run with --include-ignored";

constexpr const char* kDeferredReason =
    "negative-control: long-running subprocess fixture deferred; positive assertion in "
    "handoff_child_defers_via_sentinel_exit_code";

IGNORED_CASE(chain_root_still_uses_stdio_relay, kDeferredReason) {
  // The positive check of this behaviour lives in
  // handoff_child_defers_via_sentinel_exit_code; this entry keeps the
  // negative control visible in listings until its fixture exists.
}

// Contract cases: each walks the variants of one rule of the tool's
// contract, every input that the rule leaves open varied one at a time.

CASE(contract_duplicate_when_registration_is_live) { walk_variants(kDuplicateRule); }

// judge_guarded looks for the records that the installed copy and the decoy would leave, so a
// hand-over that printed nothing fails too.
CASE(contract_guard_stops_every_hand_over) { walk_variants(kGuardRule); }

// judge_child_defer allows 20 seconds, and one setup polls with an interval of 60: a deferral that
// waited for the pulse would run out of time.
CASE(contract_handoff_child_defers_with_42) { walk_variants(kChildDeferRule); }

// The setups go up to three hundred inbox files, and judge_child_bypass looks for each by name
// after the poll.
CASE(contract_handoff_child_skips_the_duplicate_guard) { walk_variants(kChildBypassRule); }

// Many of the manifests name a decoy copy where a wrong reading would find it, so a misread
// manifest shows as a recorded run.
CASE(contract_list_passes_through_without_a_hand_over) { walk_variants(kPassThroughRule); }

// The installed copy is a recorder and not the tool. It writes down its arguments with line breaks
// escaped, and recorded_arguments restores them, so "two\nlines" must come back as one argument.
CASE(contract_trampoline_runs_installed_copy) { walk_variants(kTrampolineRule); }

// markers_name_exactly wants the id followed by a blank, a line end or the end of the text: for
// the id "contract-id", a marker naming "contract-id2" fails.
CASE(contract_wrapped_run_defers_with_2) { walk_variants(kWrappedDeferRule); }

// A run that must end in a pulse cannot finish before its interval, so the cost grows with the
// number of variants. under_wrapper_env_without_handoff_polls_normally checks the plain setting in
// an ordinary run.
IGNORED_CASE(contract_wrapped_poll_without_manifest_pulses, kSlowContractReason) { walk_variants(kWrappedPulseRule); }

}  // namespace handoff_integration
