#include "contract_reach.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "fixtures.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"

namespace handoff_integration::contract {

namespace {

// Each spelling is built from the tool's real directory, never from the text
// it was named by, and must lead back to the tool.
fs::path spelt(const fs::path& path) {
  expect_names_the_tool(path);
  return path;
}

fs::path by_dot_dot(const fs::path&, Originals&) {
  const fs::path dir = tool_real_directory();
  return spelt(dir / ".." / dir.filename() / tool_file_name());
}

fs::path by_dot(const fs::path&, Originals&) { return spelt(tool_real_directory() / "." / tool_file_name()); }

fs::path by_doubled_separator(const fs::path&, Originals&) {
  return spelt(doubled_separator(tool_real_directory() / tool_file_name()));
}

fs::path by_other_case(const fs::path&, Originals&) {
  return spelt(platform::path_from_utf8(upper_case(tool_real_directory() / tool_file_name())));
}

// Windows takes either slash: the path with forward slashes alone.
fs::path by_forward_slashes(const fs::path&, Originals&) {
  std::string text = path_text(tool_real_directory() / tool_file_name());
  std::replace(text.begin(), text.end(), '\\', '/');
  return spelt(platform::path_from_utf8(text));
}

// The path in its short form (Windows' 8.3 names), where it has one.
fs::path by_short_form(const fs::path&, Originals&) {
  const fs::path path = tool_real_directory() / tool_file_name();
  return spelt(platform::short_form(path).value_or(path));
}

// A link of the tool's name, in a directory of its own, to the tool.
fs::path by_symlink(const fs::path& scratch, Originals&) {
  const fs::path dir = scratch / "linked";
  make_directories(dir);
  make_symlink(tool_path(), dir / tool_file_name());
  return spelt(dir / tool_file_name());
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
  make_symlink(tool_real_directory(), scratch / "tool-directory-link");
  return spelt(scratch / "tool-directory-link" / tool_file_name());
}

}  // namespace

std::vector<NamedReach> spelling_reaches() {
  std::vector<NamedReach> all;
  if (platform::kIsWindows) {
    all.push_back({"the tool started by its path in upper case", by_other_case});
    all.push_back({"the tool started by its path with forward slashes", by_forward_slashes});
    all.push_back({"the tool started by its path in its short form", by_short_form});
  }
  if (symlinks_allowed()) {
    all.push_back({"the tool started through a symbolic link to it", by_symlink});
    all.push_back({"the tool started through a symbolic link to its directory", by_linked_directory});
  }
  return all;
}

std::vector<NamedReach> reaches() {
  std::vector<NamedReach> all = {
      {"the tool started by a path with a '..' piece", by_dot_dot},
      {"the tool started by a path with a '.' piece", by_dot},
      {"the tool started by a path with a doubled separator", by_doubled_separator},
      {"the tool copied into a directory whose path holds blanks, a quote and non-ASCII letters and started there",
       by_copy_in_odd_directory},
  };
  for (NamedReach& way : spelling_reaches()) all.push_back(std::move(way));
  return all;
}

}  // namespace handoff_integration::contract
