#!/usr/bin/env bash
# Windows across a restart of the real program: a window's state is written
# as soon as it is moved or resized (not only when it closes or the program
# quits), and a program that ends without quitting brings back, at the next
# start, the windows that were open, where they were; a window closed before
# stays closed.
#   restart_e2e.sh <path of corvalent-desktop>
set -euo pipefail
bin=$(realpath "$1")

if [ -z "${CORVALENT_E2E_UNDER_X:-}" ]; then
  export CORVALENT_E2E_UNDER_X=1
  exec xvfb-run -a -s "-screen 0 1920x1200x24" bash "$0" "$@"
fi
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
for _ in $(seq 50); do
  [ "$(req GET "$s/window/handles" | jq '.value | length')" = 3 ] && break
  sleep 0.1
done
closed_handle=$(handle_of "$closed")
[ -n "$closed_handle" ] || fail "no window shows $closed"
to_window "$closed_handle"
call 'plugin:window|close' >/dev/null || true
for _ in $(seq 50); do
  [ "$(req GET "$s/window/handles" | jq '.value | length')" = 2 ] && break
  sleep 0.1
done
[ "$(req GET "$s/window/handles" | jq '.value | length')" = 2 ] || fail "the closed window stayed"

# Moving and resizing main writes its state while the program runs.
to_window "$main_handle"
req POST "$s/window/rect" '{"x": 120, "y": 90, "width": 1200, "height": 820}' >/dev/null
for _ in $(seq 50); do
  got=$(jq -c '.main | {x, y, width, height}' "$state_file" 2>/dev/null || true)
  [ "$got" = '{"x":120,"y":90,"width":1200,"height":820}' ] && break
  sleep 0.1
done
[ "$got" = '{"x":120,"y":90,"width":1200,"height":820}' ] || fail "main's recorded state is $got"

# The program ends without quitting (killed: no close request, no quit).
pid=$(program_pid "$bin")
[ -n "$pid" ] || fail "the program is not the driver's child"
kill -KILL "$pid"
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
end_session

# The next start brings back main where it was, and the kept window.
start_session "$bin"
[ "$(wait_for_page corvalent://localhost)" = "corvalent://localhost/index.html" ] ||
  fail "no main page after the restart"
rect=$(req GET "$s/window/rect" | jq -c '.value')
[ "$rect" = '{"x":120,"y":90,"width":1200,"height":820}' ] || fail "main came back at $rect"
for _ in $(seq 50); do
  [ "$(req GET "$s/window/handles" | jq '.value | length')" = 2 ] && break
  sleep 0.1
done
[ "$(req GET "$s/window/handles" | jq '.value | length')" = 2 ] ||
  fail "windows after the restart: $(req GET "$s/window/handles")"
[ -n "$(handle_of "$kept")" ] || fail "the kept window did not come back with its query"

echo "restart e2e: ok"
