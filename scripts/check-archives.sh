#!/usr/bin/env bash
# Makes the release archives of the given builds (default: linux, and windows
# where the cross-compiler and Wine are there) and tries each as a new user
# would: unpacked into a fresh directory whose path holds a space and a
# non-ASCII letter, with the build's own binaries out of reach. Checks that
#  - the archive holds one directory: the suite, its recorder, the stand-in
#    quib, the README, the licence and, in docs/, every page of docs/ and
#    nothing else;
#  - no file in it names the source or build tree, in any form a program of
#    that build would hold it (UTF-8 or UTF-16, slashes or backslashes);
#  - every Windows executable imports system DLLs only;
#  - the unpacked suite passes against its bundled stand-in and names it in
#    its help, and fails with status 101, naming the case that must catch it,
#    against a wrong tool chosen through TOOL_EXE_PATH.
# Usage: scripts/check-archives.sh [linux] [windows]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib.sh

# The fault given to the wrong tool, and the case that must catch it.
wrong_fault=list_exit_3
wrong_case=handoff_none_when_manifest_missing_passes_through

# DLLs that every Windows installation has; an executable importing anything
# else (a compiler's runtime) would not start on a clean machine.
system_dlls='^(kernel32|advapi32|msvcrt|shell32|user32|ntdll|ws2_32|bcrypt|ole32|oleaut32|shlwapi|userenv|psapi|crypt32|secur32|rpcrt4|gdi32|api-ms-win-[a-z0-9-]+)\.dll$'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check-archives: $*" >&2
  exit 1
}

# holds_path FILE...: the files that hold the tree's path in any form.
holds_path() {
  python3 - "$root" "$@" <<'EOF'
import sys
root, files = sys.argv[1], sys.argv[2:]
windows = "Z:" + root.replace("/", "\\")
forms = {root, windows, windows.replace("\\", "/"), windows.replace("\\", "\\\\")}
needles = [f.encode(e) for f in forms for e in ("utf-8", "utf-16-le")]
needles += [n.lower() for n in needles] + [n.upper() for n in needles]
for name in files:
    with open(name, "rb") as f:
        data = f.read()
    if any(n in data for n in needles):
        print(name)
EOF
}

# without_build DIR COMMAND...: runs COMMAND with the directory DIR hidden
# under an empty file system, where a mount namespace of our own can be had;
# else as it is, and the check that no file names the tree stands for it.
without_build() {
  local dir=$1
  shift
  if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
    unshare -m sh -c 'mount -t tmpfs none "$0" && exec "$@"' "$dir" "$@"
  else
    "$@"
  fi
}

# native_path PATH: the path as a program of the preset's platform sees it.
native_path() {
  if [ "$1" = windows ]; then
    local p="Z:$2"
    echo "${p//\//\\}"
  else
    echo "$2"
  fi
}

check_archive() {
  local preset=$1 suffix="" ext=tar.gz build="$root/build/$1"
  [ "$preset" = windows ] && suffix=.exe ext=zip
  step "release archive: $preset"
  cmake --build "$build" --target handoff_integration quib quib_recorder quib_faulty >/dev/null
  (cd "$build" && cpack >/dev/null)
  local archives
  mapfile -t archives < <(compgen -G "$build/package/handoff_integration-*-$preset-*.$ext")
  [ ${#archives[@]} -eq 1 ] || fail "cpack made not one archive in $build/package: ${archives[*]}"
  local archive=${archives[0]}
  echo "archive: $archive ($(stat -c %s "$archive") bytes)"

  local dest="$work/$preset/téléchargé avec espace"
  mkdir -p "$dest"
  (cd "$dest" && cmake -E tar xf "$archive")
  local name
  name=$(basename "$archive")
  name=${name%."$ext"}
  local unpacked="$dest/$name"
  [ "$(ls "$dest")" = "$name" ] || fail "$archive holds more than the directory $name: $(ls "$dest")"
  local expected actual page pages=()
  for page in "$root"/docs/*.md; do pages+=("docs/$(basename "$page")"); done
  expected=$(printf '%s\n' LICENSE README.md docs "${pages[@]}" "handoff_integration$suffix" "quib$suffix" "quib_recorder$suffix" | sort)
  actual=$(cd "$unpacked" && find . -mindepth 1 -printf '%P\n' | sort)
  [ "$expected" = "$actual" ] || fail "$name holds $(echo $actual), not $(echo $expected)"
  # The README speaks to whoever unpacked it: the archive's own, whose links all lead into it.
  cmp -s "$unpacked/README.md" "$root/packaging/README.md" || fail "$name's README is not packaging/README.md"
  local link
  for link in $(grep -o '](docs/[a-z-]*\.md' "$unpacked/README.md" | cut -c3-); do
    [ -f "$unpacked/$link" ] || fail "$name's README links to $link, which it does not hold"
  done

  local files holders
  mapfile -d '' files < <(find "$unpacked" -type f -print0)
  holders=$(holds_path "${files[@]}")
  [ -z "$holders" ] || fail "these packaged files name the tree at $root: $holders"

  if [ "$preset" = windows ]; then
    local exe dll
    for exe in "$unpacked"/*.exe; do
      while read -r dll; do
        echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls" || fail "$(basename "$exe") imports $dll, which a clean Windows lacks"
      done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
    done
  fi

  # The wrong tool: the stand-in with one fault, copied out of the build tree.
  mkdir -p "$work/$preset/wrong tool"
  cp "$build/bin/faulty/quib$suffix" "$work/$preset/wrong tool/"

  # The suite as a user starts it (under Wine with the build's prefix, which
  # is Wine's own state), from another directory, with the build's binaries
  # out of reach.
  local suite=("$unpacked/handoff_integration$suffix") out status
  [ "$preset" = windows ] && suite=(env WINEPREFIX="$build/wineprefix" "$root/scripts/wine-run.sh" "${suite[@]}")
  cd "$work"
  out=$(without_build "$build/bin" "${suite[@]}" --help) || fail "--help of the unpacked suite failed"
  grep -qF "$(native_path "$preset" "$unpacked/quib$suffix")" <<<"$out" ||
    fail "--help does not name the bundled quib at $unpacked: $out"

  status=0
  out=$(without_build "$build/bin" "${suite[@]}" -q 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "the unpacked suite failed against its bundled quib (status $status): $out"
  echo "against the bundled quib: $(tail -1 <<<"$out")"

  status=0
  out=$(TOOL_EXE_PATH=$(native_path "$preset" "$work/$preset/wrong tool/quib$suffix") QUIB_STAND_IN_FAULT=$wrong_fault \
    without_build "$build/bin" "${suite[@]}" -q 2>&1) || status=$?
  [ "$status" -eq 101 ] || fail "against a wrong tool the unpacked suite ended $status, not 101: $out"
  grep -qx "    $wrong_case" <<<"$out" || fail "against a wrong tool, $wrong_case did not fail: $out"
  echo "against a wrong tool ($wrong_fault): status 101, $wrong_case failed"
  cd "$root"
}

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(linux)
  if windows_build_possible; then presets+=(windows); else echo "note: no MinGW or Wine here; the ZIP is not made"; fi
fi
for preset in "${presets[@]}"; do check_archive "$preset"; done
