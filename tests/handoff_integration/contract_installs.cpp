#include "contract_installs.hpp"

#include <system_error>

#include <fmt/format.h>

#include "fixtures.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "tool_exe_path.hpp"
#include "vocabulary.hpp"

namespace handoff_integration::contract {

Installed recorder_copy(const fs::path& dir, const fs::path&, Originals& originals) {
  const fs::path copy = originals.place(Originals::Program::recorder, dir);
  return {copy, dir / kRecordFile};
}

// With a tool named quib, the neighbours are a directory quib.d and a file quib.old, so a search
// by prefix instead of by the whole name would meet them.
Installed recorder_with_neighbours(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  const std::string name = native_text(tool_file_name());
  make_directories(dir / platform::path_from_utf8(name + ".d"));
  write_file(dir / platform::path_from_utf8(name + ".old"), "not a program");
  write_file(dir / platform::path_from_utf8("README " + std::string(kOddName)), "notes");
  return recorder_copy(dir, scratch, originals);
}

Installed linked_recorder(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  const fs::path real_dir = scratch / "real";
  make_directories(real_dir);
  const fs::path real = originals.place(Originals::Program::recorder, real_dir);
  const fs::path copy = dir / tool_file_name();
  make_symlink(real, copy);
  return {copy, real_dir / kRecordFile};
}

Installed relatively_linked_recorder(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  // The link's target is relative to the link's own directory, not to the
  // working directory of whoever follows it.
  const fs::path real_dir = dir / "releases" / "current";
  make_directories(real_dir);
  originals.place(Originals::Program::recorder, real_dir);
  const fs::path copy = dir / tool_file_name();
  make_symlink(fs::path("releases") / "current" / tool_file_name(), copy);
  (void)scratch;
  return {copy, real_dir / kRecordFile};
}

Installed link_to_a_directory_of_the_name(const fs::path& dir, const fs::path& scratch, Originals&) {
  const fs::path target = scratch / "a-directory";
  make_directories(target);
  make_symlink(target, dir / tool_file_name());
  return {};
}

Installed owner_only_copy(const fs::path& dir, const fs::path&, Originals&) {
  const fs::path copy = install_as_tool(recorder_exe_path(), dir);
  std::error_code ec;
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) fail_setup(fmt::format("chmod: {}", ec.message()));
  return {copy, dir / kRecordFile};
}

namespace {

fs::path real_copy_with_mode(const fs::path& dir, unsigned mode) {
  const fs::path copy = install_as_tool(recorder_exe_path(), dir);
  std::error_code ec;
  fs::permissions(copy, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
  if (ec) fail_setup(fmt::format("chmod {:o}: {}", mode, ec.message()));
  return copy;
}

}  // namespace

Install copy_with_mode(unsigned mode) {
  return [mode](const fs::path& dir, const fs::path&, Originals&) {
    return Installed{real_copy_with_mode(dir, mode), dir / kRecordFile};
  };
}

Install file_with_mode(unsigned mode) {
  return [mode](const fs::path& dir, const fs::path&, Originals&) {
    (void)real_copy_with_mode(dir, mode);
    return Installed{};
  };
}

Installed linked_twice(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  const fs::path real_dir = scratch / "real";
  make_directories(real_dir);
  const fs::path real = originals.place(Originals::Program::recorder, real_dir);
  make_symlink(real, scratch / "first-link");
  const fs::path copy = dir / tool_file_name();
  make_symlink(scratch / "first-link", copy);
  return {copy, real_dir / kRecordFile};
}

Installed link_to_a_plain_file(const fs::path& dir, const fs::path& scratch, Originals&) {
  const fs::path real_dir = scratch / "plain";
  make_directories(real_dir);
  (void)real_copy_with_mode(real_dir, 0644);
  make_symlink(real_dir / tool_file_name(), dir / tool_file_name());
  return {};
}

Installed link_to_a_link_to_a_directory(const fs::path& dir, const fs::path& scratch, Originals&) {
  make_directories(scratch / "a-directory");
  make_symlink(scratch / "a-directory", scratch / "directory-link");
  make_symlink(scratch / "directory-link", dir / tool_file_name());
  return {};
}

// Taken as text, "{scratch}/link/.." is the scratch directory; through the link it is `dir`, where
// the copy lies.
Installed recorder_below_a_link(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  make_directories(dir / "inner");
  make_symlink(dir / "inner", scratch / "link");
  return recorder_copy(dir, scratch, originals);
}

Installed recorder_in_a_linked_directory(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  make_symlink(dir, scratch / "install-link");
  return recorder_copy(dir, scratch, originals);
}

Installed recorder_below_a_linked_parent(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  make_symlink(dir.parent_path(), scratch / "parent-link");
  return recorder_copy(dir, scratch, originals);
}

Installed copy_removed(const Places& places, Originals&) {
  for (const fs::path& file : {places.install_dir / tool_file_name(), places.install_dir / kRecordFile}) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) fail_setup(platform::error_from("remove", ec, path_text(file)));
  }
  return {};
}

Installed copy_installed(const Places& places, Originals& originals) {
  return recorder_copy(places.install_dir, places.scratch, originals);
}

Installed copy_made_plain(const Places& places, Originals&) {
  const fs::path copy = places.install_dir / tool_file_name();
  std::error_code ec;
  fs::permissions(copy, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove | fs::perm_options::nofollow, ec);
  if (ec) fail_setup(platform::error_from("chmod", ec, path_text(copy)));
  return {};
}

Installed copy_replaced_by_a_directory(const Places& places, Originals& originals) {
  (void)copy_removed(places, originals);
  make_directories(places.install_dir / tool_file_name());
  return {};
}

Installed plain_file_made_executable(const Places& places, Originals&) {
  const fs::path copy = places.install_dir / tool_file_name();
  std::error_code ec;
  fs::permissions(copy, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                  ec);
  if (ec) fail_setup(platform::error_from("chmod", ec, path_text(copy)));
  return {copy, places.install_dir / kRecordFile};
}

Installed nothing_installed(const fs::path&, const fs::path&, Originals&) { return {}; }

Installed directory_of_the_name(const fs::path& dir, const fs::path&, Originals&) {
  make_directories(dir / tool_file_name());
  return {};
}

Installed copy_in_a_subdirectory(const fs::path& dir, const fs::path&, Originals& originals) {
  const fs::path bin = dir / "bin";
  make_directories(bin);
  originals.place(Originals::Program::recorder, bin);
  return {};
}

// The text is a working shell script, so only the missing execute permission tells it from a
// program.
Installed plain_file_of_the_name(const fs::path& dir, const fs::path&, Originals&) {
  write_file(dir / tool_file_name(), "#!/bin/sh\necho not executable\n");
  return {};
}

// Nothing here creates "gone": the directory entry exists, but following it fails.
Installed broken_link_of_the_name(const fs::path& dir, const fs::path& scratch, Originals&) {
  make_symlink(scratch / "gone" / tool_file_name(), dir / tool_file_name());
  return {};
}

// The copy is placed under its usual name first and then renamed, quib to QUIB for instance. The
// two names differ only on a file system that tells case apart.
Installed copy_under_other_case(const fs::path& dir, const fs::path&, Originals& originals) {
  originals.place(Originals::Program::recorder, dir);
  std::error_code ec;
  const fs::path upper = dir / platform::path_from_utf8(upper_case(tool_file_name()));
  fs::rename(dir / tool_file_name(), upper, ec);
  if (ec) fail_setup(fmt::format("rename: {}", ec.message()));
  return {};
}

Installed recorder_in_capitals(const fs::path& dir, const fs::path& scratch, Originals& originals) {
  // Made under that name, not renamed: a rename that changes letter case
  // alone may leave the name as it was (it does under Wine).
  make_directories(scratch / "capitals");
  const fs::path original = originals.place(Originals::Program::recorder, scratch / "capitals");
  const fs::path copy = dir / platform::path_from_utf8(upper_case(tool_file_name()));
  const auto copied = platform::copy_executable(original, copy);
  if (!copied) fail_setup(fmt::format("copy {}: {}", path_text(copy), copied.error().describe()));
  return {copy, dir / kRecordFile};
}

namespace {

// A copy of the recorder under `name`, not the tool's own file name.
Installed recorder_named(const fs::path& dir, Originals& originals, const std::string& name) {
  originals.place(Originals::Program::recorder, dir);
  std::error_code ec;
  fs::rename(dir / tool_file_name(), dir / platform::path_from_utf8(name), ec);
  if (ec) fail_setup(fmt::format("rename: {}", ec.message()));
  return {};
}

}  // namespace

Installed copy_under_other_suffix(const fs::path& dir, const fs::path&, Originals& originals) {
  // quib.exe on Linux, quib without its suffix on Windows: another name.
  const std::string name = native_text(tool_file_name());
  return recorder_named(dir, originals, platform::kIsWindows ? native_text(tool_file_name().stem()) : name + ".exe");
}

Installed copy_under_a_program_suffix(const fs::path& dir, const fs::path&, Originals& originals) {
  // A name that a Windows shell would also run the tool by (PATHEXT lists it first).
  return recorder_named(dir, originals, native_text(tool_file_name().stem()) + ".com");
}

Relink linked_host_entry(fs::path below) {
  return [below = std::move(below)](const fs::path& home, const fs::path& scratch) {
    // Beside the scratch's other entries under a name of its own, short
    // enough whatever the entry's own name (an id may take 255 bytes).
    const std::string name = path_text(below.filename());
    const fs::path moved = scratch / platform::path_from_utf8(name.size() <= 200 ? "real " + name : "real listener");
    move_entry(home / below, moved);
    make_symlink(moved, home / below);
  };
}

// The link's path differs from the running tool's, so only resolving it shows that both are one
// file.
Installed link_to_the_running_tool(const fs::path& dir, const fs::path&, Originals&) {
  make_symlink(tool_path(), dir / tool_file_name());
  return Installed{};
}

Installed link_to_the_running_tools_directory(const fs::path&, const fs::path& scratch, Originals&) {
  make_symlink(tool_real_directory(), scratch / "tool-directory-link");
  return Installed{};
}

}  // namespace handoff_integration::contract
