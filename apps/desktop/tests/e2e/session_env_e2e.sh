#!/usr/bin/env bash
# What the program takes from the session it is started in: the PATH it was
# started with stays first (a git wrapper on it is the git that runs), with
# the login shell's entries it lacks after it; the web view's cache goes to
# the cache folder, and an old one in the data folder is removed.
#   session_env_e2e.sh <path of corvalent-desktop>
set -euo pipefail
bin=$(realpath "$1")
# The wrapper's folder is first on the PATH the driver, and so the program,
# is started with.
wrap=$(mktemp -d)
export PATH="$wrap:$PATH"
started=$PATH
source "$(dirname "$0")/lib.sh"
trap 'e2e_cleanup; rm -rf "$wrap"' EXIT

real_git=$(command -v git)
repo=$tmp/work/repo
mkdir -p "$repo"
git -C "$repo" init -q
cat >"$wrap/git" <<EOF
#!/bin/sh
printf '%s\n' "\$PATH" >>'$tmp/git-path'
exec '$real_git' "\$@"
EOF
chmod +x "$wrap/git"
# The login shell (SHELL=/bin/sh) puts a folder of its own first.
mkdir -p "$tmp/login-bin"
printf 'PATH=%s:"$PATH"\nexport PATH\n' "'$tmp/login-bin'" >"$HOME/.profile"
# The cache an older program kept in the data folder.
mkdir -p "$data_folder/webkit-cache/WebKitCache"
echo old >"$data_folder/webkit-cache/WebKitCache/entry"

start_session "$bin"
wait_for_page corvalent://localhost >/dev/null
wait_for_drawing

opened=$(call open_repo "$(jq -cn --arg p "$repo" '{path: $p}')")
[ "$(jq -r '.value.path' <<<"$opened")" = "$repo" ] || fail "open_repo: $opened"
[ -s "$tmp/git-path" ] || fail "the git wrapper first on PATH never ran"
# The started PATH whole and first, then the login shell's own folder; the
# machine's /etc/profile may add entries of its own after it, none repeated.
while read -r seen_path; do
  case "$seen_path" in
    "$started:$tmp/login-bin" | "$started:$tmp/login-bin:"*) ;;
    *) fail "git saw PATH $seen_path, not $started:$tmp/login-bin[:…]" ;;
  esac
  added=${seen_path#"$started:"}
  dups=$( { tr ':' '\n' <<<"$started" | sort -u; tr ':' '\n' <<<"$added"; } | sort | uniq -d)
  [ -z "$dups" ] || fail "PATH entries added again: $dups"
done <"$tmp/git-path"

# The cache is in the cache folder, no longer in the data folder.
cache_made() { ls "$XDG_CACHE_HOME/app.corvalent.desktop/webkit" 2>&1; }
wait_for "the web view's cache in $XDG_CACHE_HOME/app.corvalent.desktop/webkit" cache_made
[ ! -e "$data_folder/webkit-cache" ] || fail "the old cache is still in the data folder"

echo "session environment e2e: ok"
