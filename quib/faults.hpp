#pragma once
// Faults that the stand-in tool can be given on purpose, to prove that the
// suite catches each of them: one per build (-DQUIB_FAULT=<name>), or, in the
// build for the fault matrix (-DQUIB_FAULT_AT_RUN_TIME), the one that the
// variable QUIB_STAND_IN_FAULT names. The default build has none: every fault
// branch is discarded at compile time.

namespace quib {

// Every fault, one line each: X(name) /* what the tool then does wrong */.
#define QUIB_FAULTS(X)                                                                                              \
  X(list_exit_3)                  /* list ends with exit code 3 */                                                  \
  X(hint_on_stdout)               /* the no-listeners hint goes to standard output */                               \
  X(list_says_trampoline)         /* list mentions the word "trampoline" on stderr */                               \
  X(malformed_manifest_notice)    /* a malformed manifest is announced with "HANDOFF:" */                           \
  X(missing_plugin_notice)        /* a manifest without the tool's plugin is announced with "HANDOFF:" */           \
  X(no_binary_check)              /* a handoff is pending even when the target file does not exist */               \
  X(no_same_file_check)           /* the running executable counts as another copy */                               \
  X(never_trampoline)             /* a pending handoff is not handed over */                                        \
  X(marker_without_target)        /* the trampoline marker does not name the target */                              \
  X(exec_failure)                 /* the hand-over fails and says so */                                             \
  X(forwarded_exit_2)             /* the handed-over run ends with exit code 2 */                                   \
  X(ignore_guard)                 /* the guard does not stop the trampoline */                                      \
  X(guard_says_trampoline)        /* a guarded run mentions the trampoline */                                       \
  X(help_exit_1)                  /* --help ends with exit code 1 */                                                \
  X(help_without_banner)          /* --help prints no banner */                                                     \
  X(no_duplicate_guard)           /* poll never refuses a duplicate */                                              \
  X(duplicate_exit_0)             /* a refused duplicate ends with exit code 0 */                                   \
  X(child_duplicate_guard)        /* a handoff child is refused as a duplicate too */                               \
  X(poll_wipes_inbox)             /* poll deletes the messages it delivers */                                       \
  X(child_poll_exit_1)            /* a handoff child's poll ends with exit code 1 */                                \
  X(child_no_defer)               /* a handoff child with a pending handoff polls instead of deferring */           \
  X(bubble_with_space)            /* the bubble marker has a space after the colon */                               \
  X(child_relay)                  /* a deferring handoff child also starts a relay */                               \
  X(child_hangs)                  /* a deferring handoff child never ends */                                        \
  X(wrapper_exit_42)              /* a wrapped deferral ends with 42 instead of 2 */                                \
  X(wrapper_defer_wrong_id)       /* the defer marker names another id */                                           \
  X(wrapper_relay)                /* a wrapped deferral also starts a relay */                                      \
  X(wrapper_poll_exit_3)          /* a wrapped poll without handoff ends with exit code 3 */                        \
  X(pulse_on_stderr)              /* the pulse goes to standard error */                                            \
  X(wrapper_defer_always)         /* a wrapped poll defers even without a pending handoff */                        \
  X(trampoline_to_self)           /* the trampoline hands over to the running executable, not the installed copy */ \
  X(trampoline_runs_itself)       /* the trampoline prints its marker and runs the command itself */                \
  X(marker_other_directory)       /* the trampoline marker names the running executable's directory */              \
  X(same_file_by_text)            /* the same-file test compares path text only */                                  \
  X(other_plugin_install_path)    /* another plugin's install path is used when the tool's own gives none */        \
  X(defer_id_suffix)              /* the defer marker names the id with a suffix */                                 \
  X(bubble_id_suffix)             /* the bubble marker names the id with a suffix */                                \
  X(args_sorted)                  /* the trampoline hands the arguments over sorted */                              \
  X(empty_args_dropped)           /* the trampoline drops empty arguments */                                        \
  X(version_2_only)               /* a manifest whose version is not 2 gives no install path */                     \
  X(help_before_hand_over)        /* --help is answered before a pending hand-over */                               \
  X(home_ascii_only)              /* a home whose path is not plain ASCII has no manifest */                        \
  X(last_record)                  /* the last record of zarn@mokett counts, not the first */                        \
  X(keys_without_case)            /* the plugin key is matched without regard to letter case */                     \
  X(any_file_is_a_copy)           /* anything of the tool's name at the install path counts as a copy */            \
  X(same_file_lexical)            /* the same-file test compares normalised path text, links not followed */        \
  X(guard_only_for_help)          /* the guard stops the hand-over of --help only */                                \
  X(guard_skips_duplicate)        /* under the guard, poll never refuses a duplicate */                             \
  X(duplicate_ascii_ids_only)     /* the duplicate guard skips ids with letters outside ASCII */                    \
  X(child_defers_only_registered) /* a handoff child defers only when its id is registered */                       \
  X(poll_cleans_inbox)            /* poll deletes inbox files that are not named *.msg */                           \
  X(defer_id_lowercased)          /* the defer marker names the id in lower case */                                 \
  X(wrapper_guard_defers)         /* a wrapped poll under the guard defers with nothing pending */                  \
  X(bubble_after_interval)        /* a deferring handoff child first waits one pulse interval */                    \
  X(others_exec_only)             /* a copy counts only when others may run it too */                               \
  X(comments_in_manifest)         /* the manifest may hold comments */                                              \
  X(normalised_install_path)      /* the install path's '..' pieces are taken before links are followed */          \
  X(copy_failure_exit_70)         /* a hand-over whose copy ends with a failure ends with 70 */                     \
  X(manifest_first_4k)            /* only the first 4 KiB of the manifest are read */                               \
  X(args_first_32)                /* the trampoline hands over at most 32 arguments */                              \
  X(long_args_cut)                /* the trampoline cuts each argument to 4 KiB */                                  \
  X(surrogate_escapes_unreadable) /* a manifest with a JSON escape of a surrogate counts as malformed */            \
  X(install_path_ucs2)            /* an install path with a character beyond the first plane gives none */          \
  X(args_made_utf8)               /* the trampoline hands arguments over as UTF-8, bad bytes replaced */            \
  X(home_made_utf8)               /* the home is read as UTF-8 text, bad bytes replaced */                          \
  X(manifest_link_ignored)        /* a manifest that is a symbolic link is not read */                              \
  X(host_dir_link_ignored)        /* a manifest below a linked .claude or plugins directory is not read */          \
  X(home_link_ignored)            /* a home reached through a symbolic link has no manifest */                      \
  X(install_dir_link_ignored)     /* an install path through a symbolic link holds no copy */                       \
  X(list_trailing_comma)          /* a trailing comma in a list of the manifest is taken as no fault */             \
  X(info_first_512)               /* only the first 512 bytes of a registration's info.json are read */             \
  X(args_first_512)               /* the trampoline hands over at most 512 arguments */                             \
  X(copy_needs_owner_read)        /* a copy counts only when its owner may also read it */                          \
  X(list_skips_linked_listeners)  /* list takes a listener whose own directory is a link for none */                \
  X(copy_link_ignored)            /* a copy that is a symbolic link is no copy */                                   \
  X(lookup_cached)                /* the first run's lookup is kept below the home and reused by later runs */      \
  X(ids_beyond_plane_unmatched)   /* the duplicate guard skips ids with letters beyond the first plane */           \
  X(keys_by_text)                 /* a manifest whose text lacks "installPath" as written gives none */             \
  X(registration_link_ignored)    /* a registration below a symbolic link counts as none */                         \
  X(inbox_capped_256)             /* poll deletes all but the first 256 inbox files */                              \
  X(poll_drops_bad_names)         /* poll deletes inbox files whose names are not UTF-8 */                          \
  X(id_limit_in_bytes)            /* poll refuses an id of over 100 bytes, however few its letters */               \
  X(copy_failure_fallback)        /* a copy that ends with a failure is followed by the tool's own command */       \
  X(manifest_first_document)      /* the manifest's first JSON document is read, whatever follows it */             \
  X(self_from_arg0)               /* the running executable is its own name taken from the working directory */     \
  X(project_manifest_first)       /* host files in the working directory come before the home's */                  \
  X(copy_in_bin_fallback)         /* without a copy in the install directory, one in its bin/ is taken */           \
  X(deferral_id_cut_at_dot)       /* a deferral marker cuts an id with letters outside ASCII at its first dot */    \
  X(nesting_limit_16)             /* a manifest nested deeper than 16 gives no install path */                      \
  X(list_locks_the_home)          /* list refuses to run while another list runs in the same home */                \
  X(poll_drops_temporary_files)   /* poll deletes inbox files named *.tmp or *.part, as if left half-written */     \
  X(hand_over_marks_the_home)     /* a hand-over leaves a mark below the home, and no later one hands over there */ \
  X(copy_only_when_newer)         /* a copy counts only when it was changed later than the running tool */

enum class Fault {
  none,
#define QUIB_FAULT_ENUMERATOR(name) name,
  QUIB_FAULTS(QUIB_FAULT_ENUMERATOR)
#undef QUIB_FAULT_ENUMERATOR
};

#if defined(QUIB_FAULT_AT_RUN_TIME)

// The fault named by QUIB_STAND_IN_FAULT, read once. A build for the fault
// matrix: one program for every fault, the run choosing which.
Fault chosen_fault();

inline bool injected(Fault fault) { return chosen_fault() == fault; }

#else

#ifndef QUIB_FAULT
#define QUIB_FAULT none
#endif

inline constexpr Fault kFault = Fault::QUIB_FAULT;

constexpr bool injected(Fault fault) { return kFault == fault; }

#endif

}  // namespace quib
