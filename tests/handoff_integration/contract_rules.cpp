// The variants of each rule of the tool's contract, in table order: the
// shared lists of contract_shared_variants.hpp and each rule's own rows,
// judged by the rule's judge.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "contract.hpp"
#include "contract_installs.hpp"
#include "contract_judges.hpp"
#include "contract_reach.hpp"
#include "contract_shapes.hpp"
#include "contract_shared_variants.hpp"
#include "contract_world.hpp"
#include "fixtures.hpp"
#include "handoff/handoff.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"

namespace handoff_integration {

using namespace contract;

namespace {

// ---------------------------------------------------------------------------
// A hand-over pending

// The arguments the installed copy must get as they were given.
std::vector<Setup> argument_variants(const Setup& base) {
  const std::pair<std::string_view, std::vector<std::string>> argument_lists[] = {
      {"arguments in an order that sorting would change", {"whoami", "zeta", "alpha", "--beta", "-a", "10", "9"}},
      {"arguments with blanks, an empty one and non-ASCII letters",
       {"whoami", "two words", "", "\u00e9t\u00e9 \u65e5\u672c", "  padded  ", ""}},
      {"arguments with dashes, '=', quotes and backslashes",
       {"whoami", "--", "-x", "--flag=a b", "it's \"quoted\"", "back\\slash\\", "\\\"", "$HOME", "*"}},
      // Windows parses its command line back: backslashes count before a quote
      // and at the end of an argument that needs quotes.
      {"arguments with backslashes before quotes and at the end beside blanks",
       {"whoami", "dir with space\\", "a\\\"b c", "two\\\\\"quoted\\\\\" words", "\\\\server\\share\\ x\\\\"}},
      {"arguments with letters beyond the first plane", {"whoami", "\U00020000", "a \U00010348 b", "\U0001F600\u00e9"}},
      {"arguments with line breaks, a carriage return and a backslash before an 'n'",
       {"whoami", "two\nlines", "cr\r\nlf", "not\\n a break", "\n"}},
      {"another command with its options", {"list", "--all"}},
      {"list, which the copy runs instead of the tool", {"list"}},
      {"a poll", {"poll", "forwarded-id", "listen", "--once", "--pulse-interval", "2"}},
      {"the help option alone", {"--help"}},
  };
  std::vector<Setup> all;
  for (const auto& listed : argument_lists) {
    all.push_back(vary(base, kArguments, listed.first, [&](Setup& s) { s.args = listed.second; }));
  }
  all.push_back(vary(base, kArguments, "three hundred arguments", [](Setup& s) {
    for (int i = 1; i < 300; ++i) s.args.push_back(fmt::format("arg-{:03}", i));
  }));
  // Near what the platform allows: one argument of up to 128 KiB on Linux, a
  // whole command line of up to 32,767 characters on Windows.
  const std::size_t long_size = platform::kIsWindows ? 30000 : 100000;
  all.push_back(vary(base, kArguments, fmt::format("an argument of {} bytes", long_size), [&](Setup& s) {
    std::string text;
    for (std::size_t i = 0; i < long_size; ++i) text += static_cast<char>('a' + i % 26);
    s.args.push_back(std::move(text));
  }));
  if (!platform::kIsWindows) {
    // POSIX arguments are bytes: they need not be text at all.
    all.push_back(vary(base, kArguments, "arguments that are not valid UTF-8", [](Setup& s) {
      s.args = {"whoami", "\xFF", "caf\xE9", "\xC3(", "\xED\xA0\x80", "cut \xF0\x9F\x98", "fine"};
    }));
  }
  return all;
}

// Commands other than --help under the guard.
std::vector<Setup> guarded_command_variants(const Setup& base) {
  // The base runs --help with a hand-over pending; each row swaps in another command and leaves
  // the rest of the base as it was.
  return varied(base,
                {
                    {Where::everywhere, kCommand, "whoami under the guard", [](Setup& s) { s.args = {"whoami"}; }},
                    {Where::everywhere, kCommand, "list under the guard", [](Setup& s) { s.args = {"list"}; }},
                    {Where::everywhere, kCommand, "whoami with further arguments under the guard",
                     [](Setup& s) {
                       s.args = {"whoami", "--verbose", "two words"};
                     }},
                    {Where::everywhere, kCommand, "a poll of a live listener under the guard",
                     [](Setup& s) {
                       // The poll is built from the setup's own id and interval, so that it asks
                       // for the listener that this same setup registers. A fixed id here would
                       // part from the registration as soon as the base's id changed.
                       s.registered = true;
                       s.args = poll_arguments(s.id, s.interval);
                     }},
                });
}

// ---------------------------------------------------------------------------
// No hand-over pending: list passes through

// An install path without an executable of the tool's name: `empty` itself,
// then what else may lie there instead.
std::vector<Setup> missing_tool_variants(const Setup& empty) {
  return joined(
      std::vector<Setup>{empty},
      varied(empty, {
                        {Where::everywhere, kInstall, "a directory of the tool's name at the install path",
                         [](Setup& s) { s.install = directory_of_the_name; }},
                        {Where::everywhere, kInstall, "a copy in a subdirectory 'bin' of the install directory alone",
                         [](Setup& s) { s.install = copy_in_a_subdirectory; }},
                        // Windows runs a file by its name alone; letter case does not tell names apart.
                        {Where::posix, kInstall, "a file of the tool's name that is not executable",
                         [](Setup& s) { s.install = plain_file_of_the_name; }},
                        {Where::posix, kInstall, "a copy under the tool's name in capitals",
                         [](Setup& s) { s.install = copy_under_other_case; }},
                        {Where::everywhere, kInstall, "a copy under the tool's name with another suffix",
                         [](Setup& s) { s.install = copy_under_other_suffix; }},
                        {Where::windows, kInstall, "a copy under the tool's name with the suffix .com",
                         [](Setup& s) { s.install = copy_under_a_program_suffix; }},
                        {Where::symlinks, kInstall, "a broken symbolic link of the tool's name",
                         [](Setup& s) { s.install = broken_link_of_the_name; }},
                        {Where::everywhere, kInstall, "an install path that names the copy itself, not its directory",
                         [](Setup& s) {
                           s.install = recorder_copy;
                           s.manifest = manifest_naming(
                               [](const Places& places) { return places.install_dir / tool_file_name(); });
                         }},
                        {Where::everywhere, kInstall, "an install path that does not exist",
                         [](Setup& s) {
                           s.manifest =
                               manifest_naming([](const Places& places) { return places.install_dir / "missing"; });
                         }},
                    }));
}

// The manifest naming the running tool's directory spelt otherwise: the
// spelling is made of its real directory and must still lead to the tool.
Row own_directory_spelling(Where where, std::string_view name, fs::path (*spell)(const fs::path&)) {
  return {where, kManifest, std::string(name), [spell](Setup& s) {
            s.manifest = manifest_naming([spell](const Places&) {
              const fs::path spelt = spell(tool_real_directory());
              expect_names_the_tool(spelt / tool_file_name());
              return spelt;
            });
          }};
}

// The running tool itself at the install path: `self` (the manifest naming
// its directory), its directory spelt otherwise, reached through links, the
// tool started otherwise, and a home with an odd path.
std::vector<Setup> running_tool_variants(const Setup& self) {
  std::vector<Setup> all = joined(
      std::vector<Setup>{self},
      varied(self,
             {
                 own_directory_spelling(Where::everywhere, "the running tool's directory with a '..' piece",
                                        [](const fs::path& d) { return d / ".." / d.filename(); }),
                 own_directory_spelling(Where::everywhere, "the running tool's directory with a '.' piece",
                                        [](const fs::path& d) { return d / "."; }),
                 own_directory_spelling(Where::everywhere, "the running tool's directory with a doubled separator",
                                        doubled_separator),
                 own_directory_spelling(Where::everywhere, "the running tool's directory with a trailing separator",
                                        [](const fs::path& d) {
                                          return platform::path_from_utf8(native_text(d) +
                                                                          std::string(1, platform::kPathSeparator));
                                        }),
                 own_directory_spelling(Where::windows, "the running tool's directory in upper case",
                                        [](const fs::path& d) { return platform::path_from_utf8(upper_case(d)); }),
                 {Where::symlinks, kInstall, "a directory whose tool is a symbolic link to the running tool",
                  [](Setup& s) {
                    s.install = link_to_the_running_tool;
                    s.manifest = standard_manifest(&Places::install_dir);
                  }},
                 {Where::symlinks, kInstall, "an install path that is a symbolic link to the running tool's directory",
                  [](Setup& s) {
                    s.install = link_to_the_running_tools_directory;
                    s.manifest =
                        manifest_naming([](const Places& places) { return places.scratch / "tool-directory-link"; });
                  }},
             }));
  for (const NamedReach& way : reaches()) {
    all.push_back(
        vary(self, kStart, fmt::format("{}, the manifest naming its real directory", way.name), [&](Setup& s) {
          s.reach = way.reach;
          s.manifest = manifest_naming([](const Places& places) {
            // A copy is its own running tool; anything else runs the tool itself.
            const bool copied = !handoff::is_same_file(places.program_dir / tool_file_name(), tool_path());
            return copied ? places.program_dir : places.tool_dir;
          });
        }));
  }
  all.push_back(by_name(self));
  all.push_back(odd_home(self));
  return all;
}

// A second run after the copy is gone, and the control variables set: still
// no hand-over.
std::vector<Setup> pass_through_run_variants(const Setup& base) {
  // The first run must find the copy and hand over, so the manifest and the copy are both in place
  // at the start and `change` takes the copy away before the second. Something remembered from the
  // first run would show as a hand-over to a missing file.
  std::vector<Setup> all = {
      vary(base, kRuns, "a second run after the installed copy is removed, the first having handed over",
           [](Setup& s) {
             s.manifest = standard_manifest(&Places::install_dir);
             s.install = recorder_copy;
             s.change = copy_removed;
           }),
  };
  // One variant for each control variable, with that one alone added to the base's environment.
  // `name` is captured by value, as it changes with each turn of the loop.
  for (const char* name : kControlVariables) {
    all.push_back(
        vary(base, kEnvironment, fmt::format("{}=1 with a manifest without zarn@mokett", name), [name](Setup& s) {
          s.env.emplace_back(name, "1");
          s.manifest = other_plugin_with_a_copy();
          // The manifest from other_plugin_with_a_copy names the decoy directory, so the decoy
          // goes with it: a hand-over caused by the variable would then have a copy to reach.
          s.decoy = true;
        }));
  }
  return all;
}

// ---------------------------------------------------------------------------
// A live listener polled

// The names and number of the files in the inbox.
std::vector<Setup> inbox_variants(const Setup& base) {
  std::vector<Setup> all;
  all.push_back(vary(base, kInbox, "inbox files named with blanks, dots and non-ASCII letters", [](Setup& s) {
    // The list replaces the base's inbox, so its files do not mix with these. The last file is
    // empty, which tells a file that is listed from one that has content.
    s.inbox = {{"two words.msg", "a"}, {".hidden", "b"}, {"\u00e9t\u00e9 \u65e5\u672c.msg", "c"}, {"no-suffix", ""}};
  }));
  all.push_back(vary(base, kInbox, "fifty inbox files", [](Setup& s) {
    s.inbox.clear();
    // Three digits keep the order of names the same as the order of numbers, from 000.msg to
    // 049.msg; without the zeros, 10.msg would sort before 2.msg.
    for (int i = 0; i < 50; ++i) s.inbox.emplace_back(fmt::format("{:03}.msg", i), fmt::format("message {}", i));
  }));
  // Past an array of 256.
  all.push_back(vary(base, kInbox, "three hundred inbox files", [](Setup& s) {
    // Clearing first makes the count exact: a file left from the base would make it 301.
    s.inbox.clear();
    for (int i = 0; i < 300; ++i) s.inbox.emplace_back(fmt::format("{:03}.msg", i), fmt::format("message {}", i));
  }));
  if (!platform::kIsWindows) {
    all.push_back(vary(base, kInbox, "inbox files whose names are not valid UTF-8", [](Setup& s) {
      // The third name is valid, so the setup also shows whether a bad name keeps the files beside
      // it from being handled.
      s.inbox = {{"\xFF\xFE.msg", "a"}, {"caf\xE9.msg", "b"}, {"plain.msg", "c"}};
    }));
  }
  return all;
}

// A live listener polled, with no manifest: the base and every variant that
// leaves the poll's outcome to the registration.
Setup registered_base() {
  // The name is given by hand because the base itself is the first variant of its lists; the
  // others get theirs from what they change.
  Setup base;
  base.name = "no manifest";
  base.registered = true;
  return base;
}

// Serves both duplicate_variants and child_bypass_variants. Whatever a caller sets in `base`, such
// as an inbox, carries over to the variants built from it, so it has to be set before this call.
std::vector<Setup> registered_variants(const Setup& base) {
  return joined(std::vector<Setup>{base}, id_variants(base), interval_variants(base), quiet_manifest_variants(base),
                place_variants(base), registration_link_variants(base), std::vector<Setup>{guard_set(base)});
}

}  // namespace

std::vector<Variant> trampoline_variants() {
  const Setup base = pending_base({"whoami"});
  std::vector<Setup> all = joined(pending_variants(base), argument_variants(base));
  all.push_back(vary(base, kCopyExit, "the installed copy ends with 1", [](Setup& s) { s.copy_exit = "1"; }));
  all.push_back(vary(base, kCopyExit, "list, which the copy runs instead of the tool and ends with 1", [](Setup& s) {
    s.args = {"list"};
    s.copy_exit = "1";
  }));
  all.push_back(
      vary(base, kRuns, "a second run after the copy is installed, the first having found none", [](Setup& s) {
        s.install = nothing_installed;
        s.change = copy_installed;
      }));
  return judged(all, judge_trampoline);
}

std::vector<Variant> pass_through_variants() {
  Setup base;
  base.name = "no manifest";
  const Setup empty = vary(base, kInstall, "an install directory without the tool", [](Setup& s) {
    s.manifest = standard_manifest(&Places::install_dir);
    s.install = nothing_installed;
  });
  const Setup self = vary(base, kManifest, "the running tool's own directory",
                          [](Setup& s) { s.manifest = standard_manifest(&Places::program_dir); });
  return judged(joined(std::vector<Setup>{base, in_a_project(base)},
                       // No install path, with a copy where a wrong reading would find it.
                       shaped_variants(base, absent_shapes()), missing_tool_variants(empty),
                       running_tool_variants(self), pass_through_run_variants(base)),
                judge_pass_through);
}

std::vector<Variant> guard_variants() {
  // The same pending variants as for the trampoline, but with --help as the command and a judge
  // that expects the guard to hold.
  const Setup base = pending_base({"--help"});
  return judged(joined(pending_variants(base), guarded_command_variants(base)), judge_guarded);
}

std::vector<Variant> duplicate_variants() { return judged(registered_variants(registered_base()), judge_duplicate); }

std::vector<Variant> child_bypass_variants() {
  Setup base = registered_base();
  // Set before registered_variants runs, so that those variants have a message waiting as well.
  // inbox_variants puts its own files in place of this one.
  base.inbox = {{"foo.msg", "hello from foo"}};
  return judged(joined(registered_variants(base), inbox_variants(base)), judge_child_bypass);
}

std::vector<Variant> child_defer_variants() {
  // The poll is pending and registered at once; the two variants below that clear `registered`
  // keep the hand-over and take away only the listener.
  Setup base = pending_base({});
  base.registered = true;
  std::vector<Setup> all = joined(pending_variants(base), id_variants(base), interval_variants(base));
  all.push_back(long_interval(base));
  all.push_back(vary(base, kRegistration, "the polled id not registered", [](Setup& s) { s.registered = false; }));
  all.push_back(vary(base, kRegistration, "an id with non-ASCII letters, not registered", [](Setup& s) {
    s.registered = false;
    // id_variants builds on the registered base, so this pairs an id outside ASCII with a missing
    // registration, which those variants do not cover.
    s.id = "\u00e9coute-\u00fc";
  }));
  return judged(all, judge_child_defer);
}

std::vector<Variant> wrapped_defer_variants() {
  // Differs from child_defer_variants in leaving `registered` as pending_base gives it; the
  // variants that clear the registration are therefore not repeated here.
  const Setup base = pending_base({});
  std::vector<Setup> all = joined(pending_variants(base), id_variants(base), interval_variants(base));
  all.push_back(long_interval(base));
  return judged(all, judge_wrapped_defer);
}

std::vector<Variant> wrapped_pulse_variants() {
  Setup base;
  base.name = "a pulse interval of 1";
  // The interval stays at 1 throughout this list, which is why interval_variants is not joined in.
  // No hand-over is set up either, so the polls are left to the running tool.
  base.interval = "1";
  std::vector<Setup> all = joined(std::vector<Setup>{base}, id_variants(base), place_variants(base));
  all.push_back(guard_set(base));
  return judged(all, judge_wrapped_pulse);
}

}  // namespace handoff_integration
