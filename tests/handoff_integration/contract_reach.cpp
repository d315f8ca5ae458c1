#include "contract_reach.hpp"

#include <string>

#include "fixtures.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"

namespace handoff_integration::contract {

namespace {

fs::path by_dot_dot(const fs::path&, Originals&) {
  const fs::path dir = tool_directory();
  return dir / ".." / dir.filename() / tool_file_name();
}

fs::path by_dot(const fs::path&, Originals&) { return tool_directory() / "." / tool_file_name(); }

fs::path by_doubled_separator(const fs::path&, Originals&) { return doubled_separator(tool_path()); }

fs::path by_other_case(const fs::path&, Originals&) { return platform::path_from_utf8(upper_case(tool_path())); }

// A link of the tool's name, in a directory of its own, to the tool.
fs::path by_symlink(const fs::path& scratch, Originals&) {
  const fs::path dir = scratch / "linked";
  make_directories(dir);
  make_symlink(tool_path(), dir / tool_file_name());
  return dir / tool_file_name();
}

// A copy of the tool in a directory whose path holds odd characters: the
// copy is the running tool.
fs::path by_copy_in_odd_directory(const fs::path& scratch, Originals& originals) {
  const fs::path dir = scratch / platform::path_from_utf8(std::string(kOddName));
  make_directories(dir);
  return originals.place(Originals::Program::tool, dir);
}

// The tool's own directory reached through a symbolic link to it.
fs::path by_linked_directory(const fs::path& scratch, Originals&) {
  make_symlink(tool_directory(), scratch / "tool-directory-link");
  return scratch / "tool-directory-link" / tool_file_name();
}

}  // namespace

std::vector<NamedReach> reaches() {
  std::vector<NamedReach> all = {
      {"the tool started by a path with a '..' piece", by_dot_dot},
      {"the tool started by a path with a '.' piece", by_dot},
      {"the tool started by a path with a doubled separator", by_doubled_separator},
      {"the tool copied into a directory whose path holds blanks, a quote and non-ASCII letters and started there",
       by_copy_in_odd_directory},
  };
  if (platform::kIsWindows) all.push_back({"the tool started by its path in upper case", by_other_case});
  if (symlinks_allowed()) {
    all.push_back({"the tool started through a symbolic link to it", by_symlink});
    all.push_back({"the tool started through a symbolic link to its directory", by_linked_directory});
  }
  return all;
}

}  // namespace handoff_integration::contract
