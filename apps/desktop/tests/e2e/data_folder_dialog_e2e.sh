#!/usr/bin/env bash
# A data folder that can't be made: the program shows a message dialog on
# the display naming the folder and the reason, and exits 1 once it is closed.
#   data_folder_dialog_e2e.sh <program>
set -euo pipefail
program=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

# The data folder's parent is a file: the folder can't be made, even by root.
echo "not a folder" >"$tmp/blocker"
export XDG_DATA_HOME=$tmp/blocker/share
folder=$XDG_DATA_HOME/app.corvalent.desktop
export CORVALENT_TEST_DIALOG_LOG=$tmp/dialog.log

"$program" >"$tmp/out.log" 2>"$tmp/err.log" &
app_pid=$!
e2e_extra_pids="$app_pid"

title="Corvalent can't start"
dialog_window() { xdotool search --name "^$title\$" | head -1 | grep .; }
wait_for "the dialog window \"$title\"" dialog_window
window=$seen
# What the dialog shows, recorded once it is on the display.
wait_for "the dialog's text" contains "$folder" cat "$CORVALENT_TEST_DIALOG_LOG"
grep -q "^$title\$" "$CORVALENT_TEST_DIALOG_LOG" || fail "dialog log: $(cat "$CORVALENT_TEST_DIALOG_LOG")"
grep -q "can't be made" "$CORVALENT_TEST_DIALOG_LOG" || fail "no reason: $(cat "$CORVALENT_TEST_DIALOG_LOG")"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended with the dialog up"

# Closed as a user would: it ends, with an error.
xdotool windowactivate --sync "$window" key Escape
ended() { [ ! -e "/proc/$app_pid" ] || grep -q '^[0-9]* (.*) Z' "/proc/$app_pid/stat"; }
wait_for "the program to end once the dialog is closed" ended
status=0
wait "$app_pid" || status=$?
e2e_extra_pids=""
[ "$status" -eq 1 ] || fail "exit $status; stderr: $(cat "$tmp/err.log")"
grep -q "$folder" "$tmp/err.log" || fail "stderr: $(cat "$tmp/err.log")"
[ ! -e "$folder" ] || fail "$folder exists"
echo "data folder dialog: ok"
