#!/usr/bin/env bash
# The development program loads the page from the page's development server
# (here a plain HTTP server on 127.0.0.1 serving the built page on the dev
# server's port): the page comes up and talks to the backend, and only that
# origin may call commands.
#   dev_server_e2e.sh <path of corvalent-desktop-dev> <built page folder>
set -euo pipefail
bin=$(realpath "$1")
page=$(realpath "$2")
source "$(dirname "$0")/lib.sh"

dev_port=1420
# The development program asks this one port: wait while another test run on
# this machine holds it (a page dev server left running is named when the
# wait ends).
port_free() {
  python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError as e:
    print(e)
    sys.exit(1)' "$1"
}
wait_for "port $dev_port on 127.0.0.1 to be free (a page dev server running? stop it)" port_free "$dev_port"
python3 -m http.server "$dev_port" --bind 127.0.0.1 --directory "$page" >"$tmp/server.log" 2>&1 &
e2e_extra_pids=$!
wait_for "the page server on port $dev_port" curl -sSf -o /dev/null "http://127.0.0.1:$dev_port/index.html"

start_session "$bin"

# The page comes from the development server, not from the embedded table,
# and it reaches the backend through the shell.
url=$(wait_for_page "http://localhost:$dev_port")
[ "$url" = "http://localhost:$dev_port/index.html" ] || fail "main window shows $url"
wait_for_drawing
grep -q '"GET /index.html' "$tmp/server.log" || fail "the dev server was not asked for the page"
[ "$(call core_version)" = '{"ok":true,"value":"1.0.1"}' ] || fail "core_version: $(call core_version)"
mock=$(run 'arguments[0](performance.getEntriesByType("resource").filter((e) => /mock/.test(e.name)).length)')
[ "$mock" = '0' ] || fail "the page loaded its simulated backend"

# The same server under another host name is another origin: the window
# does not go there.
run "location.href = 'http://127.0.0.1:$dev_port/index.html'; arguments[0](true)" >/dev/null
sleep 1
url=$(current_url)
[ "$url" = "http://localhost:$dev_port/index.html" ] || fail "the window went to $url"

# A document of another origin in the view gets every command refused, the
# application's as well as the shell's.
run "location.href = 'about:blank'; arguments[0](true)" >/dev/null
url=$(wait_for_page about:)
[ "$url" = "about:blank" ] || fail "about:blank gave $url"
got=$(raw_call core_version)
[ "$got" = '{"error":"core_version not allowed. Command not found in the capability","ok":false}' ] ||
  fail "core_version from about:blank: $got"
got=$(raw_call 'plugin:app|version')
[[ "$got" == '{"error":"plugin:app|version not allowed'* ]] || fail "app version from about:blank: $got"

echo "dev server e2e: ok"
