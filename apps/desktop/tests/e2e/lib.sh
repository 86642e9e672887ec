# What the shell's end-to-end tests share: a virtual display with a window
# manager, WebKitWebDriver, the program driven through it, and waits for a
# state. Sourced by a test after `set -euo pipefail`.

tmp=$(mktemp -d)
driver_pid=""
wm_pid=""
xvfb_pid=""
session=""
e2e_extra_pids=""
e2e_cleanup() {
  [ -n "$session" ] && end_session
  for pid in $e2e_extra_pids $driver_pid $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp" 2>/dev/null || true
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$tmp/driver.log" ] && cat "$tmp/driver.log" >&2
  exit 1
}

# The outer bound of a wait in seconds: `base` (default 60) on the reference
# machine, scaled by CORVALENT_TEST_SLOWDOWN. It only catches a hang.
limit() { # [base seconds]
  awk -v b="${1:-60}" -v s="${CORVALENT_TEST_SLOWDOWN:-1}" \
    'BEGIN { if (s + 0 < 1) s = 1; printf "%d\n", b * s + 0.999 }'
}

# Runs `command...` until it succeeds; `seen` holds what it printed on the
# last try. Past the bound the test fails, saying what it waited for and what
# it saw last.
seen=""
wait_for() { # what command...
  local what=$1 bound deadline
  shift
  bound=$(limit)
  deadline=$((SECONDS + bound))
  while :; do
    if seen=$("$@" 2>&1); then return 0; fi
    ((SECONDS < deadline)) || fail "waited ${bound} s for $what; last saw: ${seen:-nothing}"
    sleep 0.1
  done
}
# Predicates for wait_for: each prints what it got.
is() { # want command... : the command prints exactly `want`
  local want=$1 got
  shift
  got=$("$@") || true
  echo "$got"
  [ "$got" = "$want" ]
}
contains() { # part command... : the command's output holds `part`
  local part=$1 got
  shift
  got=$("$@") || true
  echo "$got"
  [[ "$got" == *"$part"* ]]
}

# A virtual display of its own. Xvfb picks a free display number itself and
# writes it to the file once it takes connections, so that tests running side
# by side never race for one.
: >"$tmp/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
display_ready() {
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb exited: $(cat "$tmp/xvfb.log")"; return 2; }
  grep -q '^[0-9][0-9]*$' "$tmp/display" || { echo "no display number yet"; return 1; }
}
wait_for "the virtual display" display_ready
export DISPLAY=:$(head -1 "$tmp/display")
unset XAUTHORITY

# The driver and the program it starts get folders of their own.
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/run GIT_CONFIG_NOSYSTEM=1 SHELL=/bin/sh NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
data_folder=$XDG_DATA_HOME/app.corvalent.desktop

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
wait_for "WebKitWebDriver on port $port" curl -sS "$base/status"

# A request to the driver; one that hangs past the bound fails the test.
req() { # method path [json body]
  local max
  max=$(limit 120)
  if [ $# -ge 3 ]; then
    curl -sS --max-time "$max" -X "$1" -H 'Content-Type: application/json' -d "$3" "$base$2" ||
      fail "no answer from the driver in $max s to $1 $2"
  else
    curl -sS --max-time "$max" -X "$1" "$base$2" || fail "no answer from the driver in $max s to $1 $2"
  fi
}

# Starts the program through the driver (it is the driver's child).
# Scripts may run as long as a wait's bound (the driver's default is 30 s).
start_session() { # program
  local caps answer
  caps=$(jq -n --arg bin "$1" --argjson script "$(($(limit) * 1000))" \
    '{capabilities: {alwaysMatch: {"webkitgtk:browserOptions": {binary: $bin, args: ["--test-hooks=automation"]},
                                   timeouts: {script: $script}}}}')
  answer=$(req POST /session "$caps")
  session=$(jq -r '.value.sessionId // empty' <<<"$answer")
  [ -n "$session" ] || fail "no WebDriver session: $answer"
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

# The current window's address.
current_url() { req GET "$s/url" | jq -r '.value'; }

# Waits until the current window shows a page on `origin`; prints its address.
wait_for_page() { # origin
  starts_with() { local url; url=$(current_url); echo "$url"; [[ "$url" == "$1"* ]]; }
  wait_for "a page on $1" starts_with "$1"
  echo "$seen"
}

# Waits until the page has drawn into its root element.
wait_for_drawing() {
  wait_for "the page to draw into its root" \
    is true run 'arguments[0]((document.getElementById("root")?.childElementCount ?? 0) > 0)'
}

# The number of the session's windows that show a page: the shell's one view
# of no window, which the others are related to, loads none. Leaves the
# current window where it was.
window_count() {
  local h url n=0 was
  was=$(req GET "$s/window" | jq -r '.value')
  for h in $(req GET "$s/window/handles" | jq -r '.value[]'); do
    req POST "$s/window" "$(jq -cn --arg h "$h" '{handle: $h}')" >/dev/null
    url=$(req GET "$s/url" | jq -r '.value // empty')
    [ -z "$url" ] || [ "$url" = "about:blank" ] || n=$((n + 1))
  done
  req POST "$s/window" "$(jq -cn --arg h "$was" '{handle: $h}')" >/dev/null
  echo "$n"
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
