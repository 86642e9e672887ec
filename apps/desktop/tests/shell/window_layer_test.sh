#!/usr/bin/env bash
# A program whose window layer is missing says so and exits 1, instead of
# asking for a display; beside its layer, the same program gets to asking.
#   window_layer_test.sh <program>
set -euo pipefail
program=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$tmp/alone"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

cp "$program" "$tmp/alone/corvalent-desktop"
code=0
"$tmp/alone/corvalent-desktop" >"$tmp/out" 2>"$tmp/err" || code=$?
[ "$code" -eq 1 ] || fail "exit code $code without the layer: $(cat "$tmp/err")"
grep -q "couldn't load its window layer (corvalent-desktop-window.so)" "$tmp/err" ||
  fail "no word of the layer: $(cat "$tmp/err")"
if grep -q "graphical display" "$tmp/err"; then fail "asked for a display: $(cat "$tmp/err")"; fi

code=0
"$program" >"$tmp/out" 2>"$tmp/err" || code=$?
[ "$code" -eq 1 ] || fail "exit code $code with no display: $(cat "$tmp/err")"
grep -q "graphical display" "$tmp/err" || fail "no word of the display: $(cat "$tmp/err")"
if grep -q "window layer" "$tmp/err"; then fail "the layer beside it was not loaded: $(cat "$tmp/err")"; fi
echo "ok"
