#!/usr/bin/env bash
# Runs the GTK test in which the tray, with no StatusNotifier watcher on the bus, falls back to a status
# icon, under Valgrind's memcheck, and fails on any error that memcheck finds inside the indicator
# library (the fallback's search for the icon folder read past the end of the theme's path list there).
# Errors elsewhere (the dynamic loader's own optimised string reads, say) are not this check's subject.
#
#   tests/memcheck/tray_fallback.sh path/to/orvello_gtk_tests
#
# Needs a display and a session bus, as the GTK tests do.
set -uo pipefail
tests=${1:?usage: tray_fallback.sh ORVELLO_GTK_TESTS}
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT

valgrind --tool=memcheck --log-file="$log" "$tests" \
  --gtest_filter='ExportedTrayMenuTest.StatusIconFallbackFindsTheIconFolderAlreadyInTheTheme'
status=$?
# memcheck writes each error as a block of "==pid== " lines that ends with an empty one.
bad=$(awk '
  /^==[0-9]+== $/ { if (block ~ /libayatana-appindicator/) print block; block = ""; next }
  /^==[0-9]+== (Invalid|Conditional|Use of uninitialised|Syscall param|Source and destination)/ { block = $0 "\n"; next }
  block != "" { block = block $0 "\n" }
' "$log")
failed=0
if [ "$status" -ne 0 ]; then
  cat "$log"
  echo "the test failed under memcheck (exit $status)" >&2
  failed=1
fi
if [ -n "$bad" ]; then
  printf '%s\n' "$bad"
  echo "memcheck found errors in the indicator library" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "the fallback ran with no memcheck errors in the indicator library"
exit "$failed"
