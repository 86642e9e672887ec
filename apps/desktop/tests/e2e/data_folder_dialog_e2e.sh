#!/usr/bin/env bash
# A data folder that can't be made: the program shows a message dialog on
# the display naming the folder and the reason, and exits 1 once it is closed.
# A damaged database: the dialog names the file and offers to keep it aside;
# taking the offer renames it and the program starts on a new one. The
# dialogs' text is read from the test hooks' log, written only under
# --test-hooks.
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

title="Corvalent can't start"
dialog_window() { xdotool search --name "^$title\$" | head -1 | grep .; }
ended() { [ ! -e "/proc/$app_pid" ] || grep -q '^[0-9]* (.*) Z' "/proc/$app_pid/stat"; }

# Without --test-hooks the variable writes nothing: the dialog is shown and
# closed, the program has ended, and there is no log.
"$program" >"$tmp/out.log" 2>"$tmp/err.log" &
app_pid=$!
e2e_extra_pids="$app_pid"
wait_for "the dialog window \"$title\" without the test hooks" dialog_window
xdotool windowactivate --sync "$seen" key Escape
wait_for "the program to end once the dialog is closed" ended
wait "$app_pid" || true
e2e_extra_pids=""
[ ! -e "$CORVALENT_TEST_DIALOG_LOG" ] ||
  fail "without --test-hooks the dialog log was written: $(cat "$CORVALENT_TEST_DIALOG_LOG")"
echo "no dialog log without the switch: ok"

"$program" --test-hooks >"$tmp/out.log" 2>"$tmp/err.log" &
app_pid=$!
e2e_extra_pids="$app_pid"
wait_for "the dialog window \"$title\"" dialog_window
window=$seen
# What the dialog shows, recorded once it is on the display.
wait_for "the dialog's text" contains "$folder" cat "$CORVALENT_TEST_DIALOG_LOG"
grep -q "^$title\$" "$CORVALENT_TEST_DIALOG_LOG" || fail "dialog log: $(cat "$CORVALENT_TEST_DIALOG_LOG")"
grep -q "can't be made" "$CORVALENT_TEST_DIALOG_LOG" || fail "no reason: $(cat "$CORVALENT_TEST_DIALOG_LOG")"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended with the dialog up"

# Closed as a user would: it ends, with an error.
xdotool windowactivate --sync "$window" key Escape
wait_for "the program to end once the dialog is closed" ended
status=0
wait "$app_pid" || status=$?
e2e_extra_pids=""
[ "$status" -eq 1 ] || fail "exit $status; stderr: $(cat "$tmp/err.log")"
grep -q "$folder" "$tmp/err.log" || fail "stderr: $(cat "$tmp/err.log")"
[ ! -e "$folder" ] || fail "$folder exists"
echo "data folder dialog: ok"

# A database that isn't one: the program asks before it starts.
export XDG_DATA_HOME=$tmp/damaged
folder=$XDG_DATA_HOME/app.corvalent.desktop
mkdir -p "$folder"
head -c 8192 /dev/urandom >"$folder/corvalent.db"
cp "$folder/corvalent.db" "$tmp/garbage"
: >"$CORVALENT_TEST_DIALOG_LOG"
"$program" --test-hooks >"$tmp/out.log" 2>"$tmp/err.log" &
app_pid=$!
e2e_extra_pids="$app_pid"
wait_for "the damaged database's dialog" contains "$folder/corvalent.db is damaged" \
  cat "$CORVALENT_TEST_DIALOG_LOG"
grep -q "file is not a database" "$CORVALENT_TEST_DIALOG_LOG" ||
  fail "no reason: $(cat "$CORVALENT_TEST_DIALOG_LOG")"
wait_for "the dialog window \"$title\"" dialog_window
window=$seen
# Return answers with the default button, keeping the file aside.
xdotool windowactivate --sync "$window" key Return
kept() { ls "$folder" | grep '^corvalent\.db\.damaged-[0-9]\{8\}-[0-9]\{6\}$'; }
wait_for "the damaged file kept aside" kept
cmp -s "$folder/$seen" "$tmp/garbage" || fail "$seen isn't the damaged file"
fresh() { [ -s "$folder/corvalent.db" ] && ! cmp -s "$folder/corvalent.db" "$tmp/garbage"; }
wait_for "a new database" fresh
main_window() { xdotool search --name '^Corvalent$' | head -1 | grep .; }
wait_for "the main window" main_window
kill -0 "$app_pid" 2>/dev/null || fail "the program ended: $(cat "$tmp/err.log")"
echo "damaged database dialog: ok"
