#pragma once
// What a contract variant puts at the install path (a copy of the tool's
// name, or things that are no such copy), what changes there between a first
// run and the judged one, and links put in place of the host's files. Each
// records where the copy writes its record, when there is a copy.

#include <filesystem>

#include "contract_world.hpp"

namespace handoff_integration::contract {

// Copies of the tool's name, each the recorder, which records its run.

// The recorder under the tool's file name: it records its run beside itself.
Installed recorder_copy(const fs::path& dir, const fs::path& scratch, Originals& originals);

// The recorder copy with things beside it that are no copy of the tool.
Installed recorder_with_neighbours(const fs::path& dir, const fs::path& scratch, Originals& originals);

// A symbolic link of the tool's name to a recorder elsewhere: it records
// beside the file it links to.
Installed linked_recorder(const fs::path& dir, const fs::path& scratch, Originals& originals);

// A symbolic link of the tool's name whose target is relative to its own
// directory (releases/current/quib), leading to the recorder.
Installed relatively_linked_recorder(const fs::path& dir, const fs::path& scratch, Originals& originals);

// A symbolic link of the tool's name to a directory: no copy.
Installed link_to_a_directory_of_the_name(const fs::path& dir, const fs::path& scratch, Originals& originals);

// A copy that only its owner may run (a copy of its own: the mode of a
// link would change every link's).
Installed owner_only_copy(const fs::path& dir, const fs::path& scratch, Originals& originals);

// The recorder copy, and a link in the scratch directory to a directory inside
// the install directory, so that "{link}/.." names the install directory only
// when the link is followed before the '..' is taken.
Installed recorder_below_a_link(const fs::path& dir, const fs::path& scratch, Originals& originals);

// The recorder copy, and in the scratch directory a symbolic link
// "install-link" to the install directory, for the manifest to name.
Installed recorder_in_a_linked_directory(const fs::path& dir, const fs::path& scratch, Originals& originals);

// The recorder copy, and in the scratch directory a symbolic link
// "parent-link" to the directory above the install directory.
Installed recorder_below_a_linked_parent(const fs::path& dir, const fs::path& scratch, Originals& originals);

// A real copy of the recorder (never a link, whose mode is shared) whose
// permission bits are `mode` (POSIX; at least its owner may run it).
Install copy_with_mode(unsigned mode);
// A file of the tool's name with the bits `mode`, none of which lets anyone
// run it (POSIX): no copy.
Install file_with_mode(unsigned mode);
// The copy a link to a link to the recorder, the second link relative.
Installed linked_twice(const fs::path& dir, const fs::path& scratch, Originals& originals);
// A link of the tool's name to a file that may not be executed (POSIX), or to
// a link to a directory: no copy.
Installed link_to_a_plain_file(const fs::path& dir, const fs::path& scratch, Originals& originals);
Installed link_to_a_link_to_a_directory(const fs::path& dir, const fs::path& scratch, Originals& originals);

// What changes before a second run.

// For a second run: the installed copy and its record gone.
Installed copy_removed(const Places& places, Originals& originals);

// For a second run: the recorder copy installed.
Installed copy_installed(const Places& places, Originals& originals);
// The copy left in place but no longer executable by anyone (POSIX), or
// replaced by a directory of its name.
Installed copy_made_plain(const Places& places, Originals& originals);
Installed copy_replaced_by_a_directory(const Places& places, Originals& originals);
// A file of the tool's name that could not be run made executable (POSIX).
Installed plain_file_made_executable(const Places& places, Originals& originals);

// Things of the tool's name (or nearly) that are no executable of its name.
Installed nothing_installed(const fs::path& dir, const fs::path& scratch, Originals& originals);
Installed directory_of_the_name(const fs::path& dir, const fs::path& scratch, Originals& originals);
Installed plain_file_of_the_name(const fs::path& dir, const fs::path& scratch, Originals& originals);
Installed broken_link_of_the_name(const fs::path& dir, const fs::path& scratch, Originals& originals);
Installed copy_under_other_case(const fs::path& dir, const fs::path& scratch, Originals& originals);
Installed copy_under_other_suffix(const fs::path& dir, const fs::path& scratch, Originals& originals);
// The recorder under the tool's name in capitals, recording: on Windows,
// where letter case does not tell names apart, still a copy.
Installed recorder_in_capitals(const fs::path& dir, const fs::path& scratch, Originals& originals);

// The recorder under the tool's name in bin/ below the install directory, none in it.
Installed copy_in_a_subdirectory(const fs::path& dir, const fs::path& scratch, Originals& originals);

// The recorder under the tool's name with the suffix .com instead (Windows).
Installed copy_under_a_program_suffix(const fs::path& dir, const fs::path& scratch, Originals& originals);

// The running tool itself, by a link.

// A link of the tool's name in the install directory to the running tool.
Installed link_to_the_running_tool(const fs::path& dir, const fs::path& scratch, Originals& originals);

// In the scratch directory a symbolic link "tool-directory-link" to the
// running tool's directory, for the manifest to name; nothing in the install
// directory.
Installed link_to_the_running_tools_directory(const fs::path& dir, const fs::path& scratch, Originals& originals);

// Links in the home's host files.

// Moves the entry `below` the home (a file or a directory) into the scratch
// directory and puts a symbolic link to it in its place.
Relink linked_host_entry(fs::path below);

}  // namespace handoff_integration::contract
