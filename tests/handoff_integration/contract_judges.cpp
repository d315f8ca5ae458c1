/*
 * Runs the tool in a world built for one contract variant and judges it by its exit code, its
 * output and the records that program copies leave behind. Each judge takes the same path: it
 * builds a World from the setup, has runs_in start the tool there once or several times, and
 * checks every run in turn. The judges differ in the arguments they run and in the control
 * variables they add to the setup's environment. Whether a copy ran is read from the World, so it
 * must outlive the checks. The factory at the end binds setups to a judge and runs nothing itself.
 */
#include "contract_judges.hpp"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "contract_records.hpp"
#include "fixtures.hpp"
#include "platform/paths.hpp"
#include "runner/check.hpp"
#include "tool_run.hpp"
#include "vocabulary.hpp"

namespace handoff_integration::contract {

using runner::check;
using runner::failure_text;

namespace {

// The tool's runs in `world` with `args` and `env` added, named after their
// command: one, or as many as the world starts at once, each to be judged.
std::vector<std::unique_ptr<ToolRun>> runs_in(World& world, const std::vector<std::string>& args,
                                              const std::vector<std::pair<std::string, std::string>>& env,
                                              std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
                                              runner::SourcePlace place = runner::SourcePlace::current()) {
  platform::Command command = world.command(args, env);
  // An omitted limit is assigned too, so it replaces whatever world.command may have put there.
  // Only judge_child_defer passes a limit of its own.
  command.time_limit = time_limit;
  // The label holds the first argument alone: {"list"} gives "quib list", and empty arguments give
  // "quib " since front() may not be called on them.
  return world.runs(command, fmt::format("quib {}", args.empty() ? "" : args.front()), place);
}

// Neither the installed copy nor the decoy ran.
void expect_no_copy_ran(const World& world, const ToolRun& ran, std::string_view why,
                        runner::SourcePlace place = runner::SourcePlace::current()) {
  // The record is asked of the world and not of `ran`: where several runs share a world, the
  // stderr quoted need not belong to the run that started the copy.
  check(!world.copy_record(),
        failure_text("{}, yet the installed copy {} ran; stderr: {}", why, path_text(world.installed().copy),
                     ran.stderr_text),
        place);
  // A record here would mean that a copy was reached by some other way than the install path in
  // the manifest, so it is told apart from a run of the installed copy.
  check(!world.decoy_record(),
        failure_text("{}, yet the copy at {}, which the manifest does not name as the install path, ran; stderr: {}",
                     why, path_text(world.places().decoy_dir), ran.stderr_text),
        place);
}

// The arguments of the setup's poll.
std::vector<std::string> poll_args(const Setup& setup, bool psyche) {
  // The wrapped judges pass true for `psyche`, the duplicate and handoff child judges false.
  return poll_arguments(setup.id, setup.interval, psyche);
}

// `env` with each of `ones` set to 1.
std::vector<std::pair<std::string, std::string>> with(std::vector<std::pair<std::string, std::string>> env,
                                                      std::initializer_list<const char*> ones) {
  // `env` came by value, so the setup's own list stays as it was. Names are appended without a
  // search for an earlier entry: a setup that already sets one of them ends up with two entries
  // for it.
  for (const char* name : ones) env.emplace_back(name, "1");
  return env;
}

// What follows a deferral's exit code: every `marker` naming exactly the
// polled id, no relay of its own, and no copy run; `who` names the run.
void expect_deferral(const World& world, const Setup& setup, const ToolRun& ran, std::string_view marker,
                     std::string_view who, std::string_view why) {
  check(markers_name_exactly(ran.stderr_text, marker, setup.id),
        failure_text("every '{}' marker must name exactly the polled id '{}'; got: {}", marker, setup.id,
                     ran.stderr_text));
  // For the id "a" the text sought is the handoff marker followed directly by "a target=". The
  // marker alone, or one for another id, does not fail this check.
  check(!contains(ran.stderr_text, fmt::format("{}{} target=", kHandoffMarker, setup.id)),
        failure_text("{} must start no relay of its own; got: {}", who, ran.stderr_text));
  expect_no_copy_ran(world, ran, why);
}

// The 20 s a deferral may take, unless TOOL_TIME_LIMIT bounds every run
// more tightly: a run that asked for a bound gets it.
std::optional<std::chrono::milliseconds> deferral_limit() {
  const auto bound = tool_time_bound();
  // The comparison is strict: a bound of 5 s returns no limit and leaves the run to that bound,
  // while one of 20 s or more, or none at all, gives kDeferralLimit.
  if (bound && *bound < kDeferralLimit) return std::nullopt;
  return kDeferralLimit;
}

}  // namespace

void judge_trampoline(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  const auto runs = runs_in(world, setup.args, setup.env);
  // Counted by index because the world's records are numbered too. Record i need not stem from run
  // i, which does no harm: all runs got the same arguments, so any record can be compared with
  // them.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const ToolRun& ran = *runs[i];
    // Each run hands over once: as many records as runs, claimed in any order.
    const auto record = world.copy_record(i);
    // With three runs and two records the first two rounds pass and the third fails, whichever run
    // did not hand over. The check must come before the record is dereferenced, as a failed one
    // ends the variant.
    check(
        record.has_value(),
        failure_text("the installed copy {} must run in the tool's place; it recorded nothing; stderr='{}' stdout='{}'",
                     path_text(world.installed().copy), ran.stderr_text, ran.stdout_text));
    const std::vector<std::string> got = recorded_arguments(*record);
    // The difference is shown only when it is one: a thousand arguments are costly to quote.
    check(got == setup.args,
          [&] { return fmt::format("the installed copy must get {}", argument_difference(setup.args, got)); });
    const std::string copy_text = path_text(world.installed().copy);
    // A path may itself hold line breaks, so the marker's text is taken over as many lines as the
    // path fills: 1 for a plain path, 2 for one with a single '\n'.
    const std::optional<std::string_view> marker =
        text_after(ran.stderr_text, kTrampolineMarker, 1 + std::ranges::count(copy_text, '\n'));
    check(marker && names_file(*marker, world.installed().copy),
          failure_text("the trampoline marker must name the installed copy {}; got stderr='{}'",
                       path_text(world.installed().copy), ran.stderr_text));
    // Looked for even though the copy has left its record and the marker named it, since neither
    // rules out a failure message beside them.
    check(std::ranges::none_of(kTrampolineFailures,
                               [&](std::string_view failed) { return contains(ran.stderr_text, failed); }),
          failure_text("the trampoline must not fail; stderr: {}", ran.stderr_text));
    check(!world.decoy_record(), failure_text("only the first record counts, yet the copy at {} ran; stderr: {}",
                                              path_text(world.places().decoy_dir), ran.stderr_text));
    // Only a bare "list" is judged here; with further arguments this step is skipped, whereas
    // --help and whoami below are recognised by their first argument alone.
    if (setup.args == std::vector<std::string>{"list"}) {
      // The copy, not the tool, runs the command: the tool's own list says its hint.
      check(!contains(ran.stderr_text, kNoListenersHint) && !contains(ran.stdout_text, kNoListenersHint),
            failure_text("the hand-over replaces the tool's own command, yet list ran too; stderr='{}' stdout='{}'",
                         ran.stderr_text, ran.stdout_text));
    }
    if (!setup.args.empty() && setup.args.front() == "--help") {
      // Nor does the tool answer --help itself (the copy prints no banner).
      check(!contains(ran.stderr_text, kHelpBanner) && !contains(ran.stdout_text, kHelpBanner),
            failure_text("the hand-over replaces the tool's own command, yet --help printed the tool's banner too; "
                         "stderr='{}' stdout='{}'",
                         ran.stderr_text, ran.stdout_text));
    }
    if (!setup.args.empty() && setup.args.front() == "whoami") {
      // This is the only exit code judged after a hand-over; for other commands it is left open.
      check(
          ran.exit_code == 0 || ran.exit_code == 1,
          failure_text("whoami handed over must end with 0 or 1, not {}; stderr: {}", ran.exit_code, ran.stderr_text));
    }
  }
}

void judge_pass_through(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  // Runs `list` whatever arguments the setup carries; only its environment and its world count
  // here.
  for (const auto& run : runs_in(world, {"list"}, setup.env)) {
    const ToolRun& ran = *run;
    check(!contains(ran.stderr_text, kHandoffMarker) && !contains(ran.stderr_text, kTrampolineWord),
          failure_text("no hand-over is pending, so list must print no 'HANDOFF:' and no 'trampoline'; got: {}",
                       ran.stderr_text));
    check(ran.exit_code == 0, failure_text("list must end with 0, not {}; stderr: {}", ran.exit_code, ran.stderr_text));
    if (setup.registered) {
      // The hint is the tool's answer when no listener is live; this one is.
      check(!contains(ran.stderr_text, kNoListenersHint) && !contains(ran.stdout_text, kNoListenersHint),
            failure_text("a listener registered by a live process is online, yet list says '{}'; stderr: {}",
                         kNoListenersHint, ran.stderr_text));
    } else {
      // Here the hint counts on stderr alone, while the registered case above forbids it on both
      // streams.
      check(contains(ran.stderr_text, kNoListenersHint),
            failure_text("list without listeners must say '{}' on stderr; got: {}", kNoListenersHint, ran.stderr_text));
    }
    expect_no_copy_ran(world, ran, "no hand-over is pending");
  }
}

void judge_guarded(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  // The setup's own arguments are run, so a registered setup has to bring the poll of its live
  // listener itself for the duplicate check below to hold.
  for (const auto& run : runs_in(world, setup.args, with(setup.env, {kGuardVariable}))) {
    const ToolRun& ran = *run;
    check(!contains(ran.stderr_text, kTrampolineWord), [&] {
      return fmt::format("the guard stops the hand-over: no 'trampoline' expected for {}; got stderr: {}",
                         argument_list(setup.args), ran.stderr_text);
    });
    expect_no_copy_ran(world, ran, "the guard stops the hand-over");
    if (!setup.args.empty() && setup.args.front() == "--help") {
      check(ran.exit_code == 0,
            failure_text("guarded --help must end with 0, not {}; stderr: {}", ran.exit_code, ran.stderr_text));
      check(contains(ran.stdout_text, kHelpBanner) || contains(ran.stderr_text, kHelpBanner),
            failure_text("guarded --help must print '{}'; got stdout='{}' stderr='{}'", kHelpBanner, ran.stdout_text,
                         ran.stderr_text));
    }
    if (setup.registered) {
      check(
          ran.exit_code == 1 && contains(ran.stderr_text, kDuplicateMarker),
          failure_text("a guarded poll of a live listener must end with 1 and say 'DUPLICATE:' on stderr; got code={} "
                       "stderr='{}' stdout='{}'",
                       ran.exit_code, ran.stderr_text, ran.stdout_text));
    }
  }
}

void judge_duplicate(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  // The poll is built from the setup's id and interval; setup.args plays no part.
  for (const auto& run : runs_in(world, poll_args(setup, false), setup.env)) {
    const ToolRun& ran = *run;
    check(contains(ran.stderr_text, kDuplicateMarker),
          failure_text("a poll of '{}', registered by a live process, must say 'DUPLICATE:' on stderr; got stderr='{}' "
                       "stdout='{}'",
                       setup.id, ran.stderr_text, ran.stdout_text));
    check(ran.exit_code == 1,
          failure_text("a refused duplicate must end with 1, not {}; stderr: {}", ran.exit_code, ran.stderr_text));
  }
}

void judge_child_bypass(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  for (const auto& run : runs_in(world, poll_args(setup, false), with(setup.env, {kHandoffChildVariable}))) {
    const ToolRun& ran = *run;
    check(!contains(ran.stderr_text, kDuplicateMarker),
          failure_text("a handoff child polling '{}' must not say 'DUPLICATE:'; got: {}", setup.id, ran.stderr_text));
    // Only 1 is ruled out, the code a refused duplicate ends with in judge_duplicate. Which other
    // code the poll ends with is not judged.
    check(ran.exit_code != 1, failure_text("a handoff child's poll must not end with 1; stderr: {}", ran.stderr_text));
    const fs::path inbox = world.home() / listeners_dir() / platform::path_from_utf8(setup.id) / "inbox";
    // Presence alone is checked, not the content, and a setup with an empty inbox checks nothing
    // here.
    for (const auto& [file, content] : setup.inbox) {
      check(file_exists(inbox / platform::path_from_utf8(file)),
            failure_text("inbox file '{}' must stay after a handoff child's poll; stderr: {}", file, ran.stderr_text));
    }
  }
}

void judge_child_defer(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  for (const auto& run : runs_in(world, poll_args(setup, false),
                                 with(setup.env, {kHandoffChildVariable, kGuardVariable}), deferral_limit())) {
    const ToolRun& ran = *run;
    // Asked before the exit code, because a run that was stopped did not choose the code it ended
    // with.
    check(!ran.timed_out, failure_text("a handoff child with a hand-over pending must end with {} within 20 s; it was "
                                       "stopped at the 20 s limit; stderr so far: {}",
                                       HANDOFF_DEFER_EXIT_CODE, ran.stderr_text));
    check(ran.exit_code == HANDOFF_DEFER_EXIT_CODE,
          failure_text("a handoff child with a hand-over pending must end with {} within 20 s, not {}; stderr: {}",
                       HANDOFF_DEFER_EXIT_CODE, ran.exit_code, ran.stderr_text));
    expect_deferral(world, setup, ran, kBubbleMarker, "a handoff child", "a handoff child defers to its parent");
  }
}

void judge_wrapped_defer(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  // Both variables are set: the wrapper variable alone, without the guard, is what
  // judge_wrapped_pulse runs with.
  for (const auto& run :
       runs_in(world, poll_args(setup, true), with(setup.env, {kUnderWrapperVariable, kGuardVariable}))) {
    const ToolRun& ran = *run;
    check(ran.exit_code == 2,
          failure_text("a wrapped poll with a hand-over pending must end with 2, not {}; stderr: {}", ran.exit_code,
                       ran.stderr_text));
    expect_deferral(world, setup, ran, kDeferMarker, "a wrapped run", "a wrapped run defers to its wrapper");
  }
}

void judge_wrapped_pulse(const Setup& setup, Originals& originals) {
  World world(setup, originals);
  for (const auto& run : runs_in(world, poll_args(setup, true), with(setup.env, {kUnderWrapperVariable}))) {
    const ToolRun& ran = *run;
    check(ran.exit_code == 0,
          failure_text("a wrapped poll without a manifest must end with 0, not {}; stderr='{}' stdout='{}'",
                       ran.exit_code, ran.stderr_text, ran.stdout_text));
    check(
        contains(ran.stdout_text, kPulseTrigger),
        failure_text("a wrapped poll without a manifest must print PULSE_TRIGGER on stdout; got: {}", ran.stdout_text));
    check(!contains(ran.stderr_text, kDeferMarker),
          failure_text("nothing is pending, so no 'HANDOFF_DEFER:' expected; got: {}", ran.stderr_text));
  }
}

std::vector<Variant> judged(const std::vector<Setup>& setups, Judge judge) {
  // Each variant's closure holds a share of the originals, so they live until the last variant is
  // gone, well after this function has returned.
  const auto originals = std::make_shared<Originals>();
  std::vector<Variant> variants;
  variants.reserve(setups.size());
  for (const Setup& setup : setups) {
    // The setup is captured by copy, since `setups` is the caller's and may be gone when the
    // variant runs. The world is built only then, anew for each call.
    variants.push_back({setup.name, setup.input, [setup, judge, originals] { judge(setup, *originals); }});
  }
  return variants;
}

}  // namespace handoff_integration::contract
