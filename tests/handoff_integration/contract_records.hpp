#pragma once
// Reading what the tool left for a contract variant to judge: the record the
// recorder writes in the installed copy's place, the markers on the tool's
// standard error, and argument lists shown so that a reader can tell them
// apart.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace handoff_integration::contract {

// The argument lines of a recorder's record, in order.
std::vector<std::string> recorded_arguments(std::string_view record);

// The rest of the line after the first `marker` in `text`, without the
// blanks and the one pair of quotes around it; or of as many lines as
// `lines`, for a path that holds line breaks itself.
std::optional<std::string_view> text_after(std::string_view text, std::string_view marker, std::size_t lines = 1);

// Whether `text` names `file`: holds its path, or is a path of the same file.
bool names_file(std::string_view text, const std::filesystem::path& file);

// Whether `text` holds `marker` and each one is followed by exactly `id`
// and then a blank, a line end or the end of the text.
bool markers_name_exactly(std::string_view text, std::string_view marker, std::string_view id);

// Arguments as a reader can tell them apart: each quoted with escapes.
std::string argument_list(const std::vector<std::string>& args);

// What a run was given against what it should have been given: both lists
// whole when they are short, else their sizes and where they first differ.
std::string argument_difference(const std::vector<std::string>& expected, const std::vector<std::string>& got);

}  // namespace handoff_integration::contract
