#!/usr/bin/env bash
# --help and --version print and exit 0, an option the program doesn't take
# is named on stderr with exit 2: with no display, making no data folder and
# handing nothing to a running program (a listener on the instance socket).
#   info_args_test.sh <program>
set -euo pipefail
program=$1
tmp=$(mktemp -d)
listener=""
cleanup() {
  [ -n "$listener" ] && { kill "$listener" 2>/dev/null || true; wait "$listener" 2>/dev/null || true; }
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR/corvalent-desktop"
unset DISPLAY WAYLAND_DISPLAY

# A "running program": it records every connection to its socket.
sock=$XDG_RUNTIME_DIR/corvalent-desktop/instance.sock
python3 - "$sock" "$tmp/connections" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1] + ".new")
s.listen(8)
import os
os.rename(sys.argv[1] + ".new", sys.argv[1])
while True:
    c, _ = s.accept()
    with open(sys.argv[2], "a") as f:
        f.write("connected\n")
    c.close()
PY
listener=$!
bound=$(awk -v s="${CORVALENT_TEST_SLOWDOWN:-1}" 'BEGIN { if (s + 0 < 1) s = 1; printf "%d\n", 60 * s }')
deadline=$((SECONDS + bound))
until [ -S "$sock" ]; do
  ((SECONDS < deadline)) || fail "the listener's socket never appeared"
  sleep 0.1
done

check() { # pattern args...
  local pattern=$1 out status=0
  shift
  out=$("$program" "$@" 2>"$tmp/err") || status=$?
  [ "$status" -eq 0 ] || fail "$* exited $status: $(cat "$tmp/err")"
  [[ "$out" =~ $pattern ]] || fail "$* printed: $out"
  [ ! -s "$tmp/err" ] || fail "$* wrote to stderr: $(cat "$tmp/err")"
}
check '^corvalent-desktop [0-9]+\.[0-9]+\.[0-9]+$' --version
check '^Usage: corvalent-desktop .*--version' --help
# The tests' switch is documented; the hooks it lets in don't answer --help.
check '^Usage: corvalent-desktop .*--test-hooks\[=automation\].*WebKitWebDriver' --help
check '^Usage: corvalent-desktop ' --test-hooks=automation --help
check '^Usage: corvalent-desktop ' "$tmp" --help
check '^corvalent-desktop [0-9]' "$tmp" --version

unknown() { # option args...
  local option=$1 out status=0
  shift
  out=$("$program" "$@" 2>"$tmp/err") || status=$?
  [ "$status" -eq 2 ] || fail "$* exited $status"
  [ -z "$out" ] || fail "$* printed on stdout: $out"
  [ "$(cat "$tmp/err")" = "corvalent-desktop: unknown option '$option'
Try 'corvalent-desktop --help' for the options it takes." ] || fail "$* wrote to stderr: $(cat "$tmp/err")"
}
unknown --bogus-flag --bogus-flag
unknown -x "$tmp" -x --bogus-flag
# The driver's switch is only a form of --test-hooks.
unknown --automation --automation
unknown --test-hooks=marks --test-hooks=marks

[ ! -e "$tmp/connections" ] || fail "handed over to the running program: $(cat "$tmp/connections")"
[ ! -e "$XDG_DATA_HOME" ] || fail "made the data folder $XDG_DATA_HOME"
echo "--help and --version: ok"
