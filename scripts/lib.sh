# Shared helpers of the scripts; sourced, not run.

# ensure_packages PKG...: installs the Debian packages that are missing, as
# root with apt-get; otherwise prints the apt-get line and stops.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing packages; run as root:" >&2
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
}

# Packages that every build needs.
BASE_PACKAGES=(cmake ninja-build g++ nlohmann-json3-dev libfmt-dev libncurses-dev googletest)

# A step's heading, with the minutes and seconds since the script started,
# so that a slow step shows in any log.
step() { printf '\n== %s (at %dm%02ds)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

# find_wine: prints the Wine loader for 64-bit programs (Debian keeps it out
# of PATH), or nothing when Wine is not installed.
find_wine() {
  if [ -x /usr/lib/wine/wine64 ]; then
    echo /usr/lib/wine/wine64
  else
    command -v wine64 || command -v wine || true
  fi
}

# windows_build_possible: whether the MinGW cross-compiler and Wine are there.
windows_build_possible() {
  command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -n "$(find_wine)" ]
}
