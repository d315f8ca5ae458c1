/*
 * Splits each path into a list of components and calls two paths equal when the lists are equal.
 * parse_prefix measures a Windows prefix, components cuts it off and reads the root and the pieces
 * behind it, and paths_equal compares the two lists. The prefix form, found first, decides which
 * separators count and whether '.' pieces stay. Components hold views into the caller's text and
 * must not outlive it.
 */
#include "handoff/path_compare.hpp"

#include <cstddef>
#include <vector>

namespace handoff {

namespace {

enum class Kind { prefix, root, current, parent, normal };

// The six prefix forms of a Windows path.
enum class PrefixForm { none, verbatim, verbatim_unc, verbatim_disk, device, unc, disk };

template <class Char>
struct Component {
  Kind kind;
  std::basic_string_view<Char> text;  // normal: the name
  PrefixForm form = PrefixForm::none;
  std::basic_string_view<Char> first;   // UNC server, device or verbatim name
  std::basic_string_view<Char> second;  // UNC share
  Char drive = 0;                       // upper-case drive letter

  static Component of(Kind k) { return Component{k, {}, PrefixForm::none, {}, {}, 0}; }
  static Component named(std::basic_string_view<Char> name) {
    return Component{Kind::normal, name, PrefixForm::none, {}, {}, 0};
  }

  // Prefixes must agree in form as well as content, so `\\?\C:` and `C:` differ. Root, current and
  // parent carry no data, so their kind settles it.
  bool operator==(const Component& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
      case Kind::normal: return text == other.text;
      case Kind::prefix:
        return form == other.form && drive == other.drive && first == other.first && second == other.second;
      default: return true;
    }
  }
};

template <class Char>
constexpr Char ch(char c) {
  return static_cast<Char>(c);
}

template <class Char>
bool is_any_separator(Char c) {
  return c == ch<Char>('/') || c == ch<Char>('\\');
}

template <class Char>
bool is_ascii_letter(Char c) {
  return (c >= ch<Char>('a') && c <= ch<Char>('z')) || (c >= ch<Char>('A') && c <= ch<Char>('Z'));
}

// Folds ASCII only, whatever the locale. It is applied to drive letters alone; names keep their
// case.
template <class Char>
Char upper(Char c) {
  return (c >= ch<Char>('a') && c <= ch<Char>('z')) ? static_cast<Char>(c - ('a' - 'A')) : c;
}

// Splits off the next piece up to a separator: (piece, rest after the separator).
template <class Char>
std::pair<std::basic_string_view<Char>, std::basic_string_view<Char>> next_piece(std::basic_string_view<Char> path,
                                                                                 bool verbatim) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool sep = verbatim ? path[i] == ch<Char>('\\') : is_any_separator(path[i]);
    if (sep) return {path.substr(0, i), path.substr(i + 1)};
  }
  // With no separator the whole path is the piece and the rest is empty, the same result as for a
  // path whose only separator is its last character.
  return {path, {}};
}

template <class Char>
struct Prefix {
  Component<Char> component = Component<Char>::of(Kind::prefix);
  std::size_t length = 0;
};

template <class Char>
Prefix<Char> parse_prefix(std::basic_string_view<Char> path) {
  using View = std::basic_string_view<Char>;
  Prefix<Char> p;
  auto set = [&p](PrefixForm form, std::size_t length) {
    p.component.form = form;
    p.length = length;
  };
  const bool two_separators = path.size() >= 2 && is_any_separator(path[0]) && is_any_separator(path[1]);
  if (!two_separators) {
    // A disk prefix implies no root: `C:x` and `C:\x` differ, because only the second yields a
    // root component.
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ch<Char>(':')) {
      p.component.drive = upper(path[0]);
      set(PrefixForm::disk, 2);
    }
    return p;
  }
  // Only backslashes count here. `//?/C:/x` goes on to the UNC branch and is read as server `?`
  // and share `C:`.
  const bool verbatim = path.size() >= 4 && path[0] == ch<Char>('\\') && path[1] == ch<Char>('\\') &&
                        path[2] == ch<Char>('?') && path[3] == ch<Char>('\\');
  if (verbatim) {
    View rest = path.substr(4);
    if (rest.size() >= 4 && rest[0] == ch<Char>('U') && rest[1] == ch<Char>('N') && rest[2] == ch<Char>('C') &&
        rest[3] == ch<Char>('\\')) {
      auto [server, after_server] = next_piece(rest.substr(4), true);
      auto [share, unused] = next_piece(after_server, true);
      // The length covers the separator before the share only when there is a share:
      // `\\?\UNC\srv\share\x` gives 8 + 3 + 1 + 5 = 17 and leaves `\x`.
      p.component.first = server;
      p.component.second = share;
      set(PrefixForm::verbatim_unc, 8 + server.size() + (share.empty() ? 0 : 1 + share.size()));
    } else if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ch<Char>(':') &&
               (rest.size() == 2 || rest[2] == ch<Char>('\\'))) {
      p.component.drive = upper(rest[0]);
      set(PrefixForm::verbatim_disk, 6);
    } else {
      // Also takes `\\?\C:x`, whose drive is not followed by a backslash; the name is then `C:x`.
      auto [name, unused] = next_piece(rest, true);
      p.component.first = name;
      set(PrefixForm::verbatim, 4 + name.size());
    }
    return p;
  }
  // Must come before the UNC case, which would otherwise accept `.` as a server name.
  if (path.size() >= 4 && path[2] == ch<Char>('.') && is_any_separator(path[3])) {
    auto [name, unused] = next_piece(path.substr(4), false);
    p.component.first = name;
    set(PrefixForm::device, 4 + name.size());
    return p;
  }
  auto [server, after_server] = next_piece(path.substr(2), false);
  auto [share, unused] = next_piece(after_server, false);
  // Without both names there is no prefix and the length stays 0, so `\\srv` is read as a root
  // followed by `srv`, equal to `\srv`.
  if (!server.empty() && !share.empty()) {
    p.component.first = server;
    p.component.second = share;
    set(PrefixForm::unc, 2 + server.size() + 1 + share.size());
  }
  return p;
}

bool is_verbatim(PrefixForm form) {
  return form == PrefixForm::verbatim || form == PrefixForm::verbatim_unc || form == PrefixForm::verbatim_disk;
}

// Reads a path into its components. `windows` selects Windows prefixes and
// separators; otherwise only '/' separates and there is no prefix.
template <class Char>
std::vector<Component<Char>> components(std::basic_string_view<Char> path, bool windows) {
  std::vector<Component<Char>> out;
  PrefixForm form = PrefixForm::none;
  if (windows) {
    Prefix<Char> prefix = parse_prefix(path);
    form = prefix.component.form;
    if (form != PrefixForm::none) out.push_back(prefix.component);
    path = path.substr(prefix.length);
  }
  const bool verbatim = is_verbatim(form);
  auto is_separator = [&](Char c) {
    if (!windows || verbatim) return c == ch<Char>(windows ? '\\' : '/');
    return is_any_separator(c);
  };

  const bool physical_root = !path.empty() && is_separator(path[0]);
  // These forms are rooted even with nothing after them, which makes `\\srv\share` equal to
  // `\\srv\share\`.
  const bool implicit_root = form == PrefixForm::unc || form == PrefixForm::device;
  if (physical_root) {
    out.push_back(Component<Char>::of(Kind::root));
    path = path.substr(1);
  } else if (implicit_root) {
    out.push_back(Component<Char>::of(Kind::root));
  } else if (form == PrefixForm::none && !path.empty() && path[0] == ch<Char>('.') &&
             (path.size() == 1 || is_separator(path[1]))) {
    // Kept only at the very start of a path without prefix or root: `./a` differs from `a`, while
    // `a/./b` equals `a/b`.
    out.push_back(Component<Char>::of(Kind::current));
    path = path.substr(1);
  }

  std::size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the final piece.
  // `a//b/` gives `a`, an empty piece, `b` and another empty piece; the empty ones are dropped.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    const auto piece = path.substr(start, i - start);
    start = i + 1;
    if (piece.empty()) continue;
    if (piece.size() == 1 && piece[0] == ch<Char>('.')) {
      if (verbatim) out.push_back(Component<Char>::of(Kind::current));
    } else if (piece.size() == 2 && piece[0] == ch<Char>('.') && piece[1] == ch<Char>('.')) {
      // Not folded into the piece before it: if `a` is a link, `a/../b` may name another file than
      // `b`.
      out.push_back(Component<Char>::of(Kind::parent));
    } else {
      out.push_back(Component<Char>::named(piece));
    }
  }
  return out;
}

template <class Char>
bool paths_equal(std::basic_string_view<Char> a, std::basic_string_view<Char> b, bool windows) {
  // Fast path: identical text, and both or neither verbatim.
  if (a == b) return true;
  // For example, `c:/a/./b` and `C:\a\b` both become disk C, root, `a`, `b`.
  return components(a, windows) == components(b, windows);
}

}  // namespace

bool windows_paths_equal(std::string_view a, std::string_view b) noexcept {
  try {
    return paths_equal(a, b, true);
  } catch (...) {
    return false;  // out of memory while splitting: not provably equal
  }
}

bool windows_paths_equal(std::wstring_view a, std::wstring_view b) noexcept {
  try {
    return paths_equal(a, b, true);
  } catch (...) {
    return false;
  }
}

// No prefix is parsed here, so a backslash or a drive colon is an ordinary character: `a\b` is a
// single name.
bool posix_paths_equal(std::string_view a, std::string_view b) noexcept {
  try {
    return paths_equal(a, b, false);
  } catch (...) {
    return false;
  }
}

}  // namespace handoff
