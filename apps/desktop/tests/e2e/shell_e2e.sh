#!/usr/bin/env bash
# The real program under a virtual display, driven by WebKitWebDriver: the
# main window comes up, serves the page, answers a command, refuses what it
# must, and takes over a second launch.
#   shell_e2e.sh <path of corvalent-desktop>
set -euo pipefail
bin=$(realpath "$1")

if [ -z "${CORVALENT_E2E_UNDER_X:-}" ]; then
  export CORVALENT_E2E_UNDER_X=1
  exec xvfb-run -a -s "-screen 0 1920x1200x24" bash "$0" "$@"
fi

tmp=$(mktemp -d)
driver_pid=""
wm_pid=""
cleanup() {
  for pid in $driver_pid $wm_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# The driver and the program it starts get folders of their own.
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/run GIT_CONFIG_NOSYSTEM=1 SHELL=/bin/sh
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

fail() { echo "FAIL: $*" >&2; cat "$tmp/driver.log" >&2; exit 1; }

# A window manager, so that windows take focus as on a desktop.
openbox >"$tmp/wm.log" 2>&1 &
wm_pid=$!

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
WebKitWebDriver --port="$port" >"$tmp/driver.log" 2>&1 &
driver_pid=$!
base=http://127.0.0.1:$port
for _ in $(seq 100); do curl -sf "$base/status" >/dev/null && break; sleep 0.1; done

req() { # method path [json body]
  if [ $# -ge 3 ]; then
    curl -s -X "$1" -H 'Content-Type: application/json' -d "$3" "$base$2"
  else
    curl -s -X "$1" "$base$2"
  fi
}

caps=$(jq -n --arg bin "$bin" '{capabilities: {alwaysMatch: {"webkitgtk:browserOptions": {binary: $bin, args: ["--automation"]}}}}')
session=$(req POST /session "$caps" | jq -r '.value.sessionId // empty')
[ -n "$session" ] || { cat "$tmp/driver.log" >&2; fail "no WebDriver session"; }
s=/session/$session
trap 'req DELETE "$s" >/dev/null || true; cleanup' EXIT

# Runs an async script; prints its JSON result.
run() { req POST "$s/execute/async" "$(jq -n --arg js "$1" '{script: $js, args: []}')" | jq -cS '.value'; }

# The main window shows the page from the program's own origin.
for _ in $(seq 100); do
  url=$(req GET "$s/url" | jq -r '.value')
  [[ "$url" == corvalent://localhost/* ]] && break
  sleep 0.1
done
[[ "$url" == "corvalent://localhost/index.html" ]] || fail "main window shows $url"
title=$(req GET "$s/title" | jq -r '.value')
[ "$title" = "Corvalent" ] || fail "title is $title"
rect=$(req GET "$s/window/rect" | jq -c '.value | {width, height}')
[ "$rect" = '{"width":1440,"height":900}' ] || fail "window rect $rect"

# The page came up in the web view: its root holds the rendered window, and
# it talks to the shell, never to its simulated backend.
for _ in $(seq 100); do
  shown=$(run 'arguments[0]((document.getElementById("root")?.childElementCount ?? 0) > 0)')
  [ "$shown" = 'true' ] && break
  sleep 0.1
done
[ "$shown" = 'true' ] || fail "the page drew nothing"
mock=$(run 'arguments[0](performance.getEntriesByType("resource").filter((e) => /mock/.test(e.name)).length)')
[ "$mock" = '0' ] || fail "the page loaded its simulated backend"

call() { # command name [JSON args] -> {ok, value|error}
  local args=${2:-"{}"}
  run "const done = arguments[0];
       window.__CORVALENT_SHELL__.invoke($(jq -n --arg c "$1" '$c'), $args).then(
         (value) => done({ok: true, value}), (error) => done({ok: false, error}));"
}
# Events the page receives, collected by event name.
run 'const done = arguments[0];
     window.__got = {};
     window.__CORVALENT_SHELL__.dispatch = (event, payload, target) =>
       (window.__got[event] ??= []).push(target === null ? payload : [payload, target]);
     done(true);' >/dev/null
listen() { call 'plugin:event|listen' "$(jq -cn --arg e "$1" '{event: $e, target: null}')" >/dev/null; }
received() { run "arguments[0](window.__got[$(jq -n --arg e "$1" '$e')] ?? [])"; }

[ "$(call core_version)" = '{"ok":true,"value":"1.0.1"}' ] || fail "core_version: $(call core_version)"
[ "$(call no_such_command)" = '{"error":"Command no_such_command not found","ok":false}' ] ||
  fail "unknown command: $(call no_such_command)"
[ "$(call 'plugin:app|version')" = '{"ok":true,"value":"1.0.1"}' ] || fail "app version"
refused=$(call 'plugin:window|set_title')
[[ "$refused" == '{"error":"plugin:window|set_title not allowed'* ]] || fail "set_title: $refused"

# A second launch naming a repository hands it to the running instance: the
# main window's page hears open-repo with the repository's top folder.
repo=$tmp/work/my+repo
mkdir -p "$repo/sub"
git -C "$repo" init -q
listen open-repo
(cd "$repo/sub" && "$bin" .) || fail "second launch exited $?"
for _ in $(seq 50); do
  got=$(received open-repo)
  [ "$got" != '[]' ] && break
  sleep 0.1
done
# Addressed to the main window only.
[ "$got" = "$(jq -cn --arg p "$repo" '[[$p, "main"]]')" ] || fail "open-repo gave $got"

# A task command runs through the dispatcher; the repository it opened is
# watched, and a change in it reaches the page as repo-changed.
opened=$(call open_repo "$(jq -cn --arg p "$repo/sub" '{path: $p}')")
[ "$(jq -r '.value.path' <<<"$opened")" = "$repo" ] || fail "open_repo: $opened"
listen repo-changed
sleep 0.5
echo change >"$repo/file.txt"
for _ in $(seq 100); do
  got=$(received repo-changed)
  [ "$got" != '[]' ] && break
  sleep 0.1
done
[[ "$got" == *"$(jq -n --arg p "$repo" '$p')"* ]] || fail "repo-changed gave $got"

# Accelerators reach the focused window's page as menu events; a shifted
# bracket arrives as the brace it types.
listen menu
win=$(xdotool search --onlyvisible --name "^Corvalent$" | head -1)
[ -n "$win" ] || fail "no visible window titled Corvalent"
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win"
xdotool key --clearmodifiers ctrl+2
xdotool key --clearmodifiers ctrl+shift+bracketright
for _ in $(seq 50); do
  got=$(received menu)
  [ "$got" = '[["show-history","main"],["next-tab","main"]]' ] && break
  sleep 0.1
done
[ "$got" = '[["show-history","main"],["next-tab","main"]]' ] || fail "menu events $got"

echo "shell e2e: ok"
