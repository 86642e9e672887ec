# What the shell's end-to-end tests share: a window manager on the virtual
# display, WebKitWebDriver, and the program driven through it. Sourced by a
# test after `set -euo pipefail` once it runs under xvfb-run:
#   if [ -z "${CORVALENT_E2E_UNDER_X:-}" ]; then
#     export CORVALENT_E2E_UNDER_X=1
#     exec xvfb-run -a -s "-screen 0 1920x1200x24" bash "$0" "$@"
#   fi

tmp=$(mktemp -d)
driver_pid=""
wm_pid=""
session=""
e2e_extra_pids=""
e2e_cleanup() {
  [ -n "$session" ] && end_session
  for pid in $e2e_extra_pids $driver_pid $wm_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp" 2>/dev/null || true
}
trap e2e_cleanup EXIT

# The driver and the program it starts get folders of their own.
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/run GIT_CONFIG_NOSYSTEM=1 SHELL=/bin/sh NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
data_folder=$XDG_DATA_HOME/app.corvalent.desktop

fail() { echo "FAIL: $*" >&2; cat "$tmp/driver.log" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# A window manager, so that windows take focus as on a desktop.
openbox >"$tmp/wm.log" 2>&1 &
wm_pid=$!

port=$(free_port)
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

# Starts the program through the driver (it is the driver's child).
start_session() { # program
  local caps
  caps=$(jq -n --arg bin "$1" \
    '{capabilities: {alwaysMatch: {"webkitgtk:browserOptions": {binary: $bin, args: ["--automation"]}}}}')
  session=$(req POST /session "$caps" | jq -r '.value.sessionId // empty')
  [ -n "$session" ] || fail "no WebDriver session"
  s=/session/$session
}
end_session() {
  req DELETE "/session/$session" >/dev/null || true
  session=""
}

# The program the driver started for the current session.
program_pid() { # program
  local pid
  for pid in $(pgrep -P "$driver_pid"); do
    [ "$(readlink "/proc/$pid/exe")" = "$(realpath "$1")" ] && { echo "$pid"; return; }
  done
}

# Runs an async script; prints its JSON result.
run() { req POST "$s/execute/async" "$(jq -n --arg js "$1" '{script: $js, args: []}')" | jq -cS '.value'; }

# Waits until the main window shows a page on `origin`; prints its address.
wait_for_page() { # origin
  local url=""
  for _ in $(seq 100); do
    url=$(req GET "$s/url" | jq -r '.value')
    [[ "$url" == "$1"* ]] && break
    sleep 0.1
  done
  echo "$url"
}

# Waits until the page has drawn into its root element.
wait_for_drawing() {
  local shown=""
  for _ in $(seq 100); do
    shown=$(run 'arguments[0]((document.getElementById("root")?.childElementCount ?? 0) > 0)')
    [ "$shown" = 'true' ] && return 0
    sleep 0.1
  done
  fail "the page drew nothing"
}

call() { # command name [JSON args] -> {ok, value|error}
  local args=${2:-"{}"}
  run "const done = arguments[0];
       window.__CORVALENT_SHELL__.invoke($(jq -n --arg c "$1" '$c'), $args).then(
         (value) => done({ok: true, value}), (error) => done({ok: false, error}));"
}

# A call posted straight to the shell's message handler, past the page
# interface: what any document in the view could send.
raw_call() { # command name
  run "const done = arguments[0];
       const h = window.webkit?.messageHandlers?.corvalent;
       if (!h) { done({ok: false, error: 'no handler'}); return; }
       h.postMessage(JSON.stringify({cmd: $(jq -n --arg c "$1" '$c'), args: {}})).then(
         (text) => done(JSON.parse(text)), (error) => done({ok: false, error: String(error)}));"
}

# Events the page receives, collected by event name.
collect_events() {
  run 'const done = arguments[0];
       window.__got = {};
       window.__CORVALENT_SHELL__.dispatch = (event, payload, target) =>
         (window.__got[event] ??= []).push(target === null ? payload : [payload, target]);
       done(true);' >/dev/null
}
listen() { call 'plugin:event|listen' "$(jq -cn --arg e "$1" '{event: $e, target: null}')" >/dev/null; }
received() { run "arguments[0](window.__got[$(jq -n --arg e "$1" '$e')] ?? [])"; }
