#!/usr/bin/env bash
# Windows across a restart of the real program: a window's state is written
# as soon as it is moved or resized (not only when it closes or the program
# quits), and a program that ends without quitting brings back, at the next
# start, the windows that were open, where they were; a window closed before
# stays closed.
#   restart_e2e.sh <path of corvalent-desktop>
set -euo pipefail
bin=$(realpath "$1")
source "$(dirname "$0")/lib.sh"

state_file=$data_folder/.window-state.json
kept=$tmp/work/kept
closed=$tmp/work/closed
for r in "$kept" "$closed"; do mkdir -p "$r" && git -C "$r" init -q; done

start_session "$bin"
[ "$(wait_for_page corvalent://localhost)" = "corvalent://localhost/index.html" ] || fail "no main page"
main_handle=$(req GET "$s/window" | jq -r '.value')

# Two repository windows of the page's own; the second is closed again.
for r in "$kept" "$closed"; do
  got=$(call open_window "$(jq -cn --arg p "$r" '{repo: $p}')")
  [ "$got" = '{"ok":true,"value":null}' ] || fail "open_window $r: $got"
done
handle_of() { # repository -> the handle of the window that shows it
  local h url
  for h in $(req GET "$s/window/handles" | jq -r '.value[]'); do
    req POST "$s/window" "$(jq -cn --arg h "$h" '{handle: $h}')" >/dev/null
    url=$(req GET "$s/url" | jq -r '.value')
    if [ "$url" = "corvalent://localhost/index.html?repo=$1" ]; then
      echo "$h"
      return
    fi
  done
}
to_window() { req POST "$s/window" "$(jq -cn --arg h "$1" '{handle: $h}')" >/dev/null; }
wait_for "three windows" is 3 window_count
closed_handle=$(handle_of "$closed")
[ -n "$closed_handle" ] || fail "no window shows $closed"
to_window "$closed_handle"
call 'plugin:window|close' >/dev/null || true
wait_for "the closed window to go (two windows left)" is 2 window_count

# Moving and resizing main writes its state while the program runs.
to_window "$main_handle"
req POST "$s/window/rect" '{"x": 120, "y": 90, "width": 1200, "height": 820}' >/dev/null
recorded_main() { jq -c '.main | {x, y, width, height}' "$state_file" 2>/dev/null; }
wait_for "main's moved rect in $state_file" is '{"x":120,"y":90,"width":1200,"height":820}' recorded_main

# The program ends without quitting (killed: no close request, no quit).
pid=$(program_pid "$bin")
[ -n "$pid" ] || fail "the program is not the driver's child"
kill -KILL "$pid"
# Gone, or a zombie its parent has yet to reap.
ended() { local st; st=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || true; echo "state ${st:-gone}"; [ -z "$st" ] || [ "$st" = Z ]; }
wait_for "the killed program ($pid) to end" ended "$pid"
end_session

# The next start brings back main where it was, and the kept window.
start_session "$bin"
[ "$(wait_for_page corvalent://localhost)" = "corvalent://localhost/index.html" ] ||
  fail "no main page after the restart"
rect=$(req GET "$s/window/rect" | jq -c '.value')
[ "$rect" = '{"x":120,"y":90,"width":1200,"height":820}' ] || fail "main came back at $rect"
wait_for "main and the kept window after the restart" is 2 window_count
[ -n "$(handle_of "$kept")" ] || fail "the kept window did not come back with its query"

echo "restart e2e: ok"
