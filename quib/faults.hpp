#pragma once
// Faults that a build of the stand-in tool can be given on purpose, one per
// build (-DQUIB_FAULT=<name>), to prove that the suite catches each of them.
// The default build has none: every fault branch is discarded at compile time.

namespace quib {

enum class Fault {
  none,
  list_exit_3,                   // list ends with exit code 3
  hint_on_stdout,                // the no-listeners hint goes to standard output
  list_says_trampoline,          // list mentions the word "trampoline" on stderr
  malformed_manifest_notice,     // a malformed manifest is announced with "HANDOFF:"
  missing_plugin_notice,         // a manifest without the tool's plugin is announced with "HANDOFF:"
  no_binary_check,               // a handoff is pending even when the target file does not exist
  no_same_file_check,            // the running executable counts as another copy
  never_trampoline,              // a pending handoff is not handed over
  marker_without_target,         // the trampoline marker does not name the target
  exec_failure,                  // the hand-over fails and says so
  forwarded_exit_2,              // the handed-over run ends with exit code 2
  ignore_guard,                  // the guard does not stop the trampoline
  guard_says_trampoline,         // a guarded run mentions the trampoline
  help_exit_1,                   // --help ends with exit code 1
  help_without_banner,           // --help prints no banner
  no_duplicate_guard,            // poll never refuses a duplicate
  duplicate_exit_0,              // a refused duplicate ends with exit code 0
  child_duplicate_guard,         // a handoff child is refused as a duplicate too
  poll_wipes_inbox,              // poll deletes the messages it delivers
  child_poll_exit_1,             // a handoff child's poll ends with exit code 1
  child_no_defer,                // a handoff child with a pending handoff polls instead of deferring
  bubble_with_space,             // the bubble marker has a space after the colon
  child_relay,                   // a deferring handoff child also starts a relay
  child_hangs,                   // a deferring handoff child never ends
  wrapper_exit_42,               // a wrapped deferral ends with 42 instead of 2
  wrapper_defer_wrong_id,        // the defer marker names another id
  wrapper_relay,                 // a wrapped deferral also starts a relay
  wrapper_poll_exit_3,           // a wrapped poll without handoff ends with exit code 3
  pulse_on_stderr,               // the pulse goes to standard error
  wrapper_defer_always,          // a wrapped poll defers even without a pending handoff
  trampoline_to_self,            // the trampoline hands over to the running executable, not the installed copy
  trampoline_runs_itself,        // the trampoline prints its marker and runs the command itself
  marker_other_directory,        // the trampoline marker names the running executable's directory
  same_file_by_text,             // the same-file test compares path text only
  other_plugin_install_path,     // another plugin's install path is used when the tool's own gives none
  defer_id_suffix,               // the defer marker names the id with a suffix
  bubble_id_suffix,              // the bubble marker names the id with a suffix
  args_sorted,                   // the trampoline hands the arguments over sorted
  empty_args_dropped,            // the trampoline drops empty arguments
  version_2_only,                // a manifest whose version is not 2 gives no install path
  help_before_hand_over,         // --help is answered before a pending hand-over
  home_ascii_only,               // a home whose path is not plain ASCII has no manifest
  last_record,                   // the last record of zarn@mokett counts, not the first
  keys_without_case,             // the plugin key is matched without regard to letter case
  any_file_is_a_copy,            // anything of the tool's name at the install path counts as a copy
  same_file_lexical,             // the same-file test compares normalised path text, links not followed
  guard_only_for_help,           // the guard stops the hand-over of --help only
  guard_skips_duplicate,         // under the guard, poll never refuses a duplicate
  duplicate_ascii_ids_only,      // the duplicate guard skips ids with letters outside ASCII
  child_defers_only_registered,  // a handoff child defers only when its id is registered
  poll_cleans_inbox,             // poll deletes inbox files that are not named *.msg
  defer_id_lowercased,           // the defer marker names the id in lower case
  wrapper_guard_defers,          // a wrapped poll under the guard defers with nothing pending
  bubble_after_interval,         // a deferring handoff child first waits one pulse interval
  others_exec_only,              // a copy counts only when others may run it too
  comments_in_manifest,          // the manifest may hold comments
  normalised_install_path,       // the install path's '..' pieces are taken before links are followed
};

#ifndef QUIB_FAULT
#define QUIB_FAULT none
#endif

inline constexpr Fault kFault = Fault::QUIB_FAULT;

constexpr bool injected(Fault fault) { return kFault == fault; }

}  // namespace quib
