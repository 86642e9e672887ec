#!/usr/bin/env bash
# The real program under a virtual display, driven by WebKitWebDriver: the
# main window comes up, serves the page, answers a command, refuses what it
# must, and takes over a second launch.
#   shell_e2e.sh <path of corvalent-desktop>
set -euo pipefail
bin=$(realpath "$1")
source "$(dirname "$0")/lib.sh"

start_session "$bin"

# The main window shows the page from the program's own origin.
url=$(wait_for_page corvalent://localhost)
[[ "$url" == "corvalent://localhost/index.html" ]] || fail "main window shows $url"
title=$(req GET "$s/title" | jq -r '.value')
[ "$title" = "Corvalent" ] || fail "title is $title"

# The page came up in the web view: its root holds the rendered window, and
# it talks to the shell, never to its simulated backend.
wait_for_drawing
# The default size is the page's own area; the menu bar comes on top.
area=$(run 'arguments[0]([innerWidth, innerHeight])')
[ "$area" = '[1440,900]' ] || fail "the page's area is $area"
rect=$(req GET "$s/window/rect" | jq -c '.value | .width')
[ "$rect" = '1440' ] || fail "window width $rect"
mock=$(run 'arguments[0](performance.getEntriesByType("resource").filter((e) => /mock/.test(e.name)).length)')
[ "$mock" = '0' ] || fail "the page loaded its simulated backend"
# Both of its font families load from the program (the policy allows
# fonts from the page's origin).
fonts=$(run 'const done = arguments[0];
  const loaded = (faces) => faces.some((f) => f.status === "loaded");
  Promise.all([document.fonts.load("16px \"Geist Variable\""), document.fonts.load("16px \"Intel One Mono\"")])
    .then(([text, code]) => done([loaded(text), loaded(code)]), (e) => done(String(e)));')
[ "$fonts" = '[true,true]' ] || fail "fonts: $fonts"

collect_events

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
# An argument that is not UTF-8 names nothing, not even the repository its
# replaced spelling would name.
latin1=$tmp/work/$'caf\xe9'
replaced=$tmp/work/$'caf\xef\xbf\xbd'
mkdir -p "$latin1" "$replaced"
git -C "$latin1" init -q
git -C "$replaced" init -q
(cd "$tmp/work" && "$bin" $'caf\xe9') || fail "second launch with a Latin-1 name exited $?"
(cd "$repo/sub" && "$bin" .) || fail "second launch exited $?"
# Addressed to the main window only.
wait_for "open-repo for $repo" is "$(jq -cn --arg p "$repo" '[[$p, "main"]]')" received open-repo

# Open-document requests arrive as file URLs (the desktop entry's %U): a
# local one opens its repository; one on another host is skipped.
doc=$tmp/work/"doc repo"
mkdir -p "$doc"
git -C "$doc" init -q
status=0
"$bin" "file://otherhost$tmp/work/doc%20repo" "file://$tmp/work/doc%20repo" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "second launch with a file URL of another host exited $status"
[ "$(cat "$tmp/err")" = "corvalent-desktop: file://otherhost$tmp/work/doc%20repo is not a folder on this computer." ] ||
  fail "second launch with a file URL of another host wrote: $(cat "$tmp/err")"
wait_for "open-repo for the file URL's repository" \
  is "$(jq -cn --arg p "$repo" --arg d "$doc" '[[$p, "main"], [$d, "main"]]')" received open-repo

# Folders of one launch that cannot be opened are named in one notice for
# that launch (the file URL on another host above had its own), and the rest
# still open; the launch says why on stderr and exits 1.
plain=$tmp/work/plain
mkdir -p "$plain"
listen launch-notice
status=0
"$bin" "$plain" "$tmp/work/missing" "$repo" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "second launch with unusable folders exited $status"
[ "$(cat "$tmp/err")" = "corvalent-desktop: $tmp/work/missing doesn't exist.
corvalent-desktop: $plain is not inside a Git repository. Open the folder that contains .git." ] ||
  fail "second launch with unusable folders wrote: $(cat "$tmp/err")"
other_host="1 folder wasn't opened: file://otherhost$tmp/work/doc%20repo is not a folder on this computer."
notice="2 folders weren't opened: $tmp/work/missing doesn't exist. $plain is not inside a Git repository. Open the folder that contains .git."
wait_for "one notice for each launch with folders not opened" \
  is "$(jq -cn --arg o "$other_host" --arg n "$notice" '[[$o, "main"], [$n, "main"]]')" received launch-notice
wait_for "open-repo for the usable folder" \
  is "$(jq -cn --arg p "$repo" --arg d "$doc" '[[$p, "main"], [$d, "main"], [$p, "main"]]')" received open-repo

# A task command runs through the dispatcher; the repository it opened is
# watched, and a change in it reaches the page: a work-tree file's as
# work-tree-changed, one in its git folder as repo-changed.
opened=$(call open_repo "$(jq -cn --arg p "$repo/sub" '{path: $p}')")
[ "$(jq -r '.value.path' <<<"$opened")" = "$repo" ] || fail "open_repo: $opened"
listen repo-changed
listen work-tree-changed
# The watcher may still be starting: the file changes on every look until
# an event comes.
change_and_look() {
  date +%s%N >>"$repo/file.txt"
  contains "\"location\":$(jq -n --arg p "$repo" '$p')" received work-tree-changed
}
wait_for "work-tree-changed for $repo" change_and_look
git_folder_and_look() {
  date +%s%N >>"$repo/.git/description"
  contains "$(jq -n --arg p "$repo" '$p')" received repo-changed
}
wait_for "repo-changed for $repo" git_folder_and_look

# Accelerators reach the focused window's page as menu events (two that
# act with no repository open: the others are disabled).
listen menu
win=$(xdotool search --onlyvisible --name "Corvalent$" | head -1)
[ -n "$win" ] || fail "no visible window titled … Corvalent"
# --sync waits for the window manager without a bound of its own.
timeout "$(limit)" xdotool windowactivate --sync "$win" >/dev/null 2>&1 ||
  timeout "$(limit)" xdotool windowfocus --sync "$win" || fail "window $win never took focus"
xdotool key --clearmodifiers ctrl+k
xdotool key --clearmodifiers ctrl+comma
wait_for "the menu events of two accelerators" \
  is '[["palette","main"],["settings","main"]]' received menu

# Nothing the page did broke its content policy: a driven program writes
# the console, refusals included, to the driver's log; one refusal made on
# purpose shows that it would be there.
if grep -q 'CONSOLE SECURITY' "$tmp/driver.log"; then fail "policy refusals while the page ran"; fi
other_port=$(free_port)
python3 -m http.server "$other_port" --bind 127.0.0.1 --directory "$tmp/work" >/dev/null 2>&1 &
e2e_extra_pids="$e2e_extra_pids $!"
run "const img = document.createElement('img');
     img.onerror = () => arguments[0](true);
     img.src = 'http://127.0.0.1:$other_port/x.png';
     document.body.append(img);" >/dev/null
refusal_logged() { grep 'CONSOLE SECURITY' "$tmp/driver.log" | tail -3; grep -q 'CONSOLE SECURITY.*img-src' "$tmp/driver.log"; }
wait_for "the refused image in the driver's log" refusal_logged

# Another origin: the window does not go to a page on 127.0.0.1, and a
# document of another address in the view has every command refused.
run "location.href = 'http://127.0.0.1:$other_port/'; arguments[0](true)" >/dev/null
sleep 1
url=$(current_url)
[ "$url" = "corvalent://localhost/index.html" ] || fail "the window went to $url"
run "location.href = 'about:blank'; arguments[0](true)" >/dev/null
[ "$(wait_for_page about:)" = "about:blank" ] || fail "about:blank did not load"
got=$(raw_call core_version)
[ "$got" = '{"error":"core_version not allowed. Command not found in the capability","ok":false}' ] ||
  fail "core_version from about:blank: $got"
got=$(raw_call 'plugin:event|listen')
[[ "$got" == '{"error":"plugin:event|listen not allowed'* ]] || fail "listen from about:blank: $got"

echo "shell e2e: ok"
