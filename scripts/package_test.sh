#!/usr/bin/env bash
# Builds the Debian package from build/ and checks it without installing it: its file list, its control
# fields, its desktop entry (desktop-file-validate) and manual page, then starts the binary unpacked into
# a staging root to its first screen (tests/package/staged.test.mjs). Outside make test it starts its own
# private X server and session bus and runs in a home of its own, as scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/test_session.sh
BUILD_DIR=${BUILD_DIR:-build}

[ -n "${ORVELLO_TEST_SESSION:-}" ] || private_session package "$0" "$@"

fail() {
  echo "package: $*" >&2
  exit 1
}

rm -f "$BUILD_DIR"/orvello-launcher_*.deb
cmake --build "$BUILD_DIR" --target package >/dev/null
debs=("$BUILD_DIR"/orvello-launcher_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one orvello-launcher_*.deb in $BUILD_DIR"
deb=${debs[0]}
echo "package: $deb"

stage=$(mktemp -d "${TMPDIR:-/tmp}/orvello-stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT

# The files, their modes and owners (directories left out).
expected="-rwxr-xr-x root/root ./usr/bin/orvello-launcher
-rw-r--r-- root/root ./usr/share/applications/com.orvello.installer.desktop
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/com.orvello.installer.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128@2/apps/com.orvello.installer.png
-rw-r--r-- root/root ./usr/share/icons/hicolor/32x32/apps/com.orvello.installer.png
-rw-r--r-- root/root ./usr/share/man/man1/orvello-launcher.1.gz"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort -k3)
[ "$actual" = "$expected" ] || fail "file list differs:
$(diff <(echo "$expected") <(echo "$actual") || true)"

field() { dpkg-deb -f "$deb" "$1"; }
dpkg-deb -x "$deb" "$stage"
version=$("$stage/usr/bin/orvello-launcher" --version)
[ "$(field Package)" = "orvello-launcher" ] || fail "Package: $(field Package)"
[ "orvello-launcher $(field Version)" = "$version" ] || fail "Version $(field Version), but the binary says $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "no Maintainer or Description"
depends=$(field Depends)
# Each dependency as its package name, one a line.
names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ (]+).*/\1/')
for needed in bash curl xdg-utils libgtk-3-0 libwebkit2gtk-4.1-0 libdbusmenu-gtk3-4 libbrotli1 \
  libglib2.0-0 libc6 libstdc++6; do
  grep -qx "$needed" <<<"$names" || fail "Depends lacks $needed: $depends"
done

entry="$stage/usr/share/applications/com.orvello.installer.desktop"
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
for line in "Exec=/usr/bin/orvello-launcher %u" "Icon=com.orvello.installer" "MimeType=x-scheme-handler/pimsey;" \
  "Categories=Utility;"; do
  grep -qxF "$line" "$entry" || fail "the desktop entry lacks $line"
done

# The manual page names every option that --help names.
manual=$(zcat "$stage/usr/share/man/man1/orvello-launcher.1.gz" | sed 's/\\-/-/g; s/\\f[BIR]//g')
options=$("$stage/usr/bin/orvello-launcher" --help | grep -oE '^  --[a-z-]+=?')
[ -n "$options" ] || fail "--help names no option"
for option in $options; do
  grep -q -- "^\.B[I]* $option" <<<"$manual" || fail "the manual page lacks $option"
done

ORVELLO_STAGED_ROOT="$stage" node --test tests/package/
echo "package: all checks passed"
