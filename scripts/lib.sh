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
# so that a slow step shows in any log. Where QUIB_STEP_LOG names a file, the
# step's start time and name are also added to it, from whichever script the
# step runs in, for step_summary.
step() {
  printf '\n== %s (at %dm%02ds)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60))
  if [ -n "${QUIB_STEP_LOG:-}" ]; then printf '%s\t%s\n' "$(date +%s)" "$*" >>"$QUIB_STEP_LOG"; fi
}

# step_summary STATUS: the steps of QUIB_STEP_LOG in a table, each with the
# time until the next one began (the last one's until now), and the total.
# With a STATUS other than 0 the last step is marked as the one that failed.
step_summary() {
  [ -n "${QUIB_STEP_LOG:-}" ] && [ -s "$QUIB_STEP_LOG" ] || return 0
  awk -F '\t' -v now="$(date +%s)" -v status="$1" '
    { start[NR] = $1; name[NR] = $2 }
    function duration(s) { return sprintf("%dm%02ds", int(s / 60), s % 60) }
    END {
      printf "\n== steps\n%-56s %9s\n", "step", "time"
      for (i = 1; i <= NR; i++) {
        mark = (i == NR && status != 0) ? "  FAILED (status " status ")" : ""
        printf "%-56s %9s%s\n", name[i], duration((i < NR ? start[i + 1] : now) - start[i]), mark
      }
      printf "%-56s %9s\n", "total", duration(now - start[1])
    }' "$QUIB_STEP_LOG"
}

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

# ccache_counts: the hits and the misses that ccache has counted so far, as
# two numbers (nothing when ccache is not installed).
ccache_counts() {
  command -v ccache >/dev/null || return 0
  ccache --print-stats | awk -F '\t' '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses += $2 }
    END { print hits + 0, misses + 0 }'
}
