#!/usr/bin/env bash
# Checks colour of the pretty report: on through a real pseudo-terminal with
# --color auto, off when piped, and with --color always exactly the sequences
# that terminfo gives for TERM.
# Usage: check-colour.sh BUILD_BIN_DIR/demo_suite
set -euo pipefail
demo=$1
export TERM=xterm NO_COLOR=
green=$(tput setaf 2)
reset=$(tput sgr0)
fail() { echo "colour check failed: $*" >&2; exit 1; }

# script(1) gives the program a pseudo-terminal as standard output.
tty_out=$(script -qec "$demo passes --color auto" /dev/null)
[[ $tty_out == *"${green}ok${reset}"* ]] || fail "no green ok on a terminal: $(printf %q "$tty_out")"

piped=$("$demo" passes --color auto)
[[ $piped != *$'\e'* ]] || fail "escape sequences in piped output"

always=$("$demo" passes --color always)
[[ $always == *"${green}ok${reset}"* ]] || fail "--color always did not use terminfo's setaf/sgr0"

never=$(script -qec "$demo passes --color never" /dev/null)
[[ $never != *$'\e['* ]] || fail "--color never coloured"

no_color=$(NO_COLOR=1 script -qec "$demo passes --color auto" /dev/null)
[[ $no_color != *"${green}"* ]] || fail "NO_COLOR did not turn auto colour off"
echo "ok: colour on a terminal, off when piped, terminfo sequences with --color always"
