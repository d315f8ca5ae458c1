#pragma once
// Windows command lines: quoting as the C runtime's argument parser reads it
// back, and that parser's own splitting. Pure text functions, tested on
// every platform.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Appends `arg` to `line` quoted so that CommandLineToArgvW and the C runtime
// read it back unchanged: quotes only when needed (empty, space, tab, quote),
// backslashes doubled only before a quote or the closing quote.
void append_windows_argument(std::wstring& line, std::wstring_view arg);

// The arguments of a Windows command line as the C runtime reads them: the
// program's name first (up to the first blank outside quotes, quotes
// removed, no escapes), then each argument separated by spaces or tabs, where
// quotes group blanks, a doubled quote inside quotes is one quote, and
// backslashes are literal except before a quote (2n backslashes and a quote:
// n backslashes, the quote groups; 2n+1: n backslashes and a quote).
std::vector<std::wstring> split_windows_command_line(std::wstring_view line);

// Whether a program name would be run by cmd.exe (".bat" or ".cmd", in any
// letter case, after trailing dots and spaces are trimmed). Such programs
// re-parse their arguments, so they are refused.
bool is_batch_file(std::wstring_view program);

}  // namespace platform
