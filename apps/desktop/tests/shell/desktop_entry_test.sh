#!/usr/bin/env bash
# The installed layout: a desktop entry that desktop-file-validate accepts,
# that passes what it opens as URLs (%U), claims no MIME type (installing
# a Git client changes no opener of folders or files) and has the keywords
# a search finds it by, whose Icon names a hicolor icon installed as SVG and
# as a PNG of each size; the software centres' metainfo, which appstreamcli
# accepts, names that entry.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

entry=$prefix/share/applications/corvalent-desktop.desktop
desktop-file-validate "$entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = "corvalent-desktop %U" ] || { echo "Exec=$exec_line" >&2; exit 1; }
if grep -n '^MimeType' "$entry" >&2; then echo "the entry claims MIME types" >&2; exit 1; fi
keywords=$(sed -n 's/^Keywords=//p' "$entry")
[ "$keywords" = "git;version control;commit;branch;merge;" ] || { echo "Keywords=$keywords" >&2; exit 1; }

metainfo=$prefix/share/metainfo/app.corvalent.desktop.metainfo.xml
appstreamcli validate --no-net "$metainfo"
launchable=$(python3 -c 'import sys, xml.etree.ElementTree as E
print(E.parse(sys.argv[1]).getroot().findtext("launchable[@type=\"desktop-id\"]"))' "$metainfo")
[ "$launchable" = "$(basename "$entry")" ] || { echo "the metainfo launches $launchable" >&2; exit 1; }
[ -x "$prefix/bin/corvalent-desktop" ] || { echo "no $prefix/bin/corvalent-desktop" >&2; exit 1; }
# The agent it uploads to remote hosts, where the installed program looks.
ls "$prefix"/share/corvalent-desktop/agents/vand-agent-*-* >/dev/null ||
  { echo "no agent in $prefix/share/corvalent-desktop/agents" >&2; exit 1; }
icon=$(sed -n 's/^Icon=//p' "$entry")
[ "$icon" = corvalent-desktop ] || { echo "Icon=$icon" >&2; exit 1; }

hicolor=$prefix/share/icons/hicolor
[ -s "$hicolor/scalable/apps/$icon.svg" ] || { echo "no scalable $icon.svg" >&2; exit 1; }
for n in 16 22 24 32 48 64 128 256 512; do
  png=$hicolor/${n}x${n}/apps/$icon.png
  [ -s "$png" ] || { echo "no $png" >&2; exit 1; }
  size=$(identify -format '%wx%h' "$png")
  [ "$size" = "${n}x${n}" ] || { echo "$png is $size" >&2; exit 1; }
done
echo "desktop entry and icon: ok"
