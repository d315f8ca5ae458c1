/*
 * Builds lists of Setup values, where a variant is a copy of a base with a change, a name and the
 * input it varies. vary makes the copies; tables of Row go through varied, which leaves out rows
 * this system cannot set up, and pending_variants joins several lists into one. The changes store
 * values and functions in the Setup and make no files. World calls those functions later, once its
 * directories exist, which is why manifests and links are given as callables over places and not
 * as finished text.
 */
#include "contract_shared_variants.hpp"

#include <utility>

#include "contract_installs.hpp"
#include "contract_reach.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "vocabulary.hpp"

namespace handoff_integration::contract {

// The change runs last, on a copy, so it sees the new name and input and can override any field,
// while the base stays as it was. It is called before vary returns, so a lambda passed here may
// capture locals by reference. An empty function would throw std::bad_function_call.
Setup vary(const Setup& base, std::string_view input, std::string_view name,
           const std::function<void(Setup&)>& change) {
  Setup setup = base;
  setup.input = std::string(input);
  setup.name = std::string(name);
  change(setup);
  return setup;
}

namespace {

// There is no default case, so a compiler can warn about an enumerator that is not handled. Such a
// value would leave the switch and get the answer for symbolic links.
bool set_up_here(Where where) {
  switch (where) {
    case Where::everywhere: return true;
    case Where::posix: return !platform::kIsWindows;
    case Where::windows: return platform::kIsWindows;
    case Where::symlinks: break;
  }
  return symlinks_allowed();
}

}  // namespace

// Rows that cannot be set up here are dropped without a word, so the length of the list differs
// between systems and callers must not count on a fixed number or index.
std::vector<Setup> varied(const Setup& base, const std::vector<Row>& rows) {
  std::vector<Setup> all;
  for (const Row& row : rows) {
    if (set_up_here(row.where)) all.push_back(vary(base, row.input, row.name, row.change));
  }
  return all;
}

Setup odd_home(const Setup& base) {
  return vary(base, kHome, "a home whose path holds blanks, a quote, '$HOME' and non-ASCII letters",
              [](Setup& s) { s.home_dir = std::string(kOddName); });
}

Setup by_name(const Setup& base) {
  return vary(base, kStart, "the tool started by its bare name, found through PATH",
              [](Setup& s) { s.by_name = true; });
}

// The decoy flag stays unset: World makes the decoy copy for in_a_project as well, and writes the
// host files that name it into the working directory.
Setup in_a_project(const Setup& base) {
  return vary(base, kStart, "the tool started in a directory whose own host files name another copy",
              [](Setup& s) { s.in_a_project = true; });
}

// The order is fixed: the odd home, the table's rows, one variant for each way in reaches(), then
// the start by bare name and the start in a project.
std::vector<Setup> place_variants(const Setup& base) {
  std::vector<Setup> all = joined(
      std::vector<Setup>{odd_home(base)},
      varied(base, {
                       {Where::everywhere, kHome, "a home whose path holds characters beyond the first plane",
                        [](Setup& s) { s.home_dir = std::string(kBeyondTheFirstPlane); }},
                       // POSIX paths are bytes: a home need not be text at all.
                       {Where::posix, kHome, "a home whose path is not valid UTF-8",
                        [](Setup& s) { s.home_dir = "home \xFF\xFE caf\xE9"; }},
                       {Where::symlinks, kHome, "a home that is a symbolic link to a directory elsewhere",
                        [](Setup& s) { s.home_link = HomeLink::home; }},
                       {Where::symlinks, kHome, "a home reached through a symbolic link to the directory above it",
                        [](Setup& s) { s.home_link = HomeLink::parent; }},
                   }));
  // The lambda holds the loop variable by reference, which is enough because vary calls it at
  // once; the Setup keeps its own copy of the reach function.
  for (const NamedReach& way : reaches())
    all.push_back(vary(base, kStart, way.name, [&](Setup& s) { s.reach = way.reach; }));
  all.push_back(by_name(base));
  all.push_back(in_a_project(base));
  return all;
}

// The shape and its decoy flag must travel together: World fills decoy_dir only when a decoy is
// asked for, and a shape that names the decoy would otherwise get an empty path.
std::vector<Setup> shaped_variants(const Setup& base, const std::vector<NamedShape>& shapes) {
  std::vector<Setup> all;
  all.reserve(shapes.size());
  for (const NamedShape& shaped : shapes) {
    all.push_back(vary(base, kManifest, shaped.name, [&](Setup& s) {
      s.manifest = shaped.shape;
      s.decoy = shaped.decoy;
    }));
  }
  return all;
}

Setup pending_base(std::vector<std::string> args) {
  Setup base;
  base.name = "the plain setting";
  // A pointer to the member stands for a path that does not exist yet; each World has an install
  // directory of its own, known only once its sandbox is made.
  base.manifest = standard_manifest(&Places::install_dir);
  base.install = recorder_copy;
  base.args = std::move(args);
  return base;
}

namespace {

// What lies in and around the install directory, and the host's files as
// links, with a hand-over still pending.
std::vector<Row> pending_install_rows() {
  // Where a row sets both install and manifest, the two belong together: World runs the install
  // function first and then asks the manifest for its text, so the manifest can name a link that
  // the install step made in scratch.
  return {
      {Where::everywhere, kInstall, "other files and a directory beside the copy, named like it",
       [](Setup& s) { s.install = recorder_with_neighbours; }},
      {Where::windows, kInstall, "the copy named in capitals", [](Setup& s) { s.install = recorder_in_capitals; }},
      {Where::everywhere, kInstall, "an install directory whose path holds blanks, a quote and non-ASCII letters",
       [](Setup& s) { s.install_dir = std::string(kOddName); }},
      {Where::symlinks, kInstall, "the copy is a symbolic link to a program elsewhere",
       [](Setup& s) { s.install = linked_recorder; }},
      {Where::symlinks, kInstall, "an install path of a symbolic link and '..', the link leading inside the directory",
       [](Setup& s) {
         s.install = recorder_below_a_link;
         // Collapsed as plain text, "link/.." is just scratch, where no copy is meant to be found.
         // Followed through the link, it is the directory above the link's target.
         s.manifest = manifest_naming([](const Places& places) { return places.scratch / "link" / ".."; });
       }},
      {Where::everywhere, kInstall, "an install directory named with characters beyond the first plane",
       [](Setup& s) { s.install_dir = std::string(kBeyondTheFirstPlane); }},
      {Where::everywhere, kInstall,
       "an install directory named with characters beyond the first plane, written with \\u escapes (surrogate pairs)",
       [](Setup& s) {
         // The directory has the same name as in the row before; only the spelling in the manifest
         // differs. In JSON escapes U+1F600 is the pair D83D DE00, and U+10348 is D800 DF48.
         s.install_dir = std::string(kBeyondTheFirstPlane);
         s.manifest = escaped_manifest;
       }},
      {Where::symlinks, kInstall, "an install path that is a symbolic link to the install directory",
       [](Setup& s) {
         s.install = recorder_in_a_linked_directory;
         s.manifest = manifest_naming([](const Places& places) { return places.scratch / "install-link"; });
       }},
      {Where::symlinks, kInstall, "an install path through a symbolic link to the directory above it",
       [](Setup& s) {
         s.install = recorder_below_a_linked_parent;
         // Only the directory above is replaced by the link, so the last piece must be the real
         // directory's name: an install directory /tmp/box is named as scratch/parent-link/box.
         s.manifest = manifest_naming(
             [](const Places& places) { return places.scratch / "parent-link" / places.install_dir.filename(); });
       }},
      {Where::symlinks, kHostFiles, "the manifest file is a symbolic link to a file elsewhere",
       [](Setup& s) { s.relink = linked_host_entry(manifest_file()); }},
      {Where::symlinks, kHostFiles, "the plugins directory is a symbolic link to a directory elsewhere",
       [](Setup& s) { s.relink = linked_host_entry(plugins_dir()); }},
      {Where::symlinks, kHostFiles, "the .claude directory is a symbolic link to a directory elsewhere",
       [](Setup& s) { s.relink = linked_host_entry(host_dir()); }},
      {Where::posix, kInstall, "a copy that only its owner may run", [](Setup& s) { s.install = owner_only_copy; }},
  };
}

}  // namespace

// The unchanged base comes first, so the plain setting is tried along with its variants. The other
// lists all start from that same base, so their changes are not combined with one another.
std::vector<Setup> pending_variants(const Setup& base) {
  return joined(std::vector<Setup>{base}, shaped_variants(base, naming_shapes()), varied(base, pending_install_rows()),
                place_variants(base));
}

std::vector<Setup> id_variants(const Setup& base) {
  return {
      vary(base, kId, "an id with capitals and digits", [](Setup& s) { s.id = "Listener-42B"; }),
      vary(base, kId, "an id with dots and underscores", [](Setup& s) { s.id = "team.zarn_listener.v2"; }),
      vary(base, kId, "an id with non-ASCII letters", [](Setup& s) { s.id = "\u00e9coute-\u00fc-\u65e5\u672c"; }),
      vary(base, kId, "an id of 100 letters", [](Setup& s) { s.id = std::string(100, 'q'); }),
      vary(base, kId, "an id with letters beyond the first plane",
           [](Setup& s) { s.id = "\U00020000\U00010348-listener"; }),
      // Over 100 in bytes (240) and in UTF-16 units (120), yet short enough
      // to name a directory (255 bytes on POSIX, 255 units on Windows).
      vary(base, kId, "an id of 100 letters outside ASCII, every fifth beyond the first plane",
           [](Setup& s) {
             // The base already has an id, and the loop appends, so the old text has to go first.
             s.id.clear();
             // The index is a multiple of five 20 times, giving 20 letters of four bytes and 80 of
             // two: 80 + 160 = 240 bytes. In UTF-16 that is 20 * 2 + 80 = 120 units.
             for (int i = 0; i < 100; ++i) s.id += i % 5 == 0 ? "\U00010348" : "\u00e9";
           }),
  };
}

// Intervals are kept as text, as they go on a command line, so no number is parsed or formatted
// here.
std::vector<Setup> interval_variants(const Setup& base) {
  return {vary(base, kInterval, "a pulse interval of 10", [](Setup& s) { s.interval = "10"; }),
          vary(base, kInterval, "a pulse interval of 1", [](Setup& s) { s.interval = "1"; })};
}

Setup long_interval(const Setup& base) {
  return vary(base, kInterval, "a pulse interval of 60", [](Setup& s) { s.interval = "60"; });
}

std::vector<Setup> quiet_manifest_variants(const Setup& base) {
  return {
      vary(base, kManifest, "a manifest without zarn@mokett whose other plugin holds a copy",
           [](Setup& s) {
             // This manifest goes with the decoy flag set below it, which makes World place a
             // runnable copy in decoy_dir.
             s.manifest = other_plugin_with_a_copy();
             s.decoy = true;
           }),
      vary(base, kManifest, "a manifest naming the running tool's own directory",
           [](Setup& s) { s.manifest = standard_manifest(&Places::tool_dir); }),
      vary(base, kManifest, "a malformed manifest", [](Setup& s) { s.manifest = shape("NOT JSON"); }),
  };
}

std::vector<Setup> registration_link_variants(const Setup& base) {
  // Worked out now from the base's id and captured by value below, because the link is made long
  // after this function has returned. Giving a variant another id afterwards would leave this path
  // pointing at the old one. World writes a registration only when the Setup asks for one, and
  // does so before it calls relink.
  const fs::path listener = listeners_dir() / platform::path_from_utf8(base.id);
  return varied(
      base, {
                {Where::symlinks, kRegistration, "the .zarn directory is a symbolic link to a directory elsewhere",
                 [](Setup& s) { s.relink = linked_host_entry(zarn_dir()); }},
                {Where::symlinks, kRegistration, "the listener's directory is a symbolic link to a directory elsewhere",
                 [listener](Setup& s) { s.relink = linked_host_entry(listener); }},
            });
}

// The variable is appended, so whatever the base already puts in the environment stays.
Setup guard_set(const Setup& base) {
  return vary(base, kEnvironment, "the guard set", [](Setup& s) { s.env.emplace_back(kGuardVariable, "1"); });
}

}  // namespace handoff_integration::contract
