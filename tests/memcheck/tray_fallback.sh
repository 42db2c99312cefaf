#!/usr/bin/env bash
# Runs the GTK test in which the tray, with no StatusNotifier watcher on the bus, falls back to an X11
# status icon and gives way to the item when a watcher comes and goes, under Valgrind's memcheck, and
# fails on any invalid access that memcheck finds in the tray's code or in the GTK and dbusmenu code it
# drives there. Errors elsewhere (the dynamic loader's own optimised string reads, say) are not this
# check's subject.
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

# Uninitialised values are not tracked, as in the launcher's run (tests/memcheck/launcher.test.mjs): X and
# cairo write partly set buffers by design; invalid reads and writes are what this looks for.
valgrind --tool=memcheck --undef-value-errors=no --log-file="$log" "$tests" \
  --gtest_filter='ExportedTrayMenuTest.StatusIconOnX11OnlyWhileNoWatcherIsOnTheBus'
status=$?
# memcheck writes each error as a block of "==pid== " lines that ends with an empty one.
bad=$(awk '
  /^==[0-9]+== $/ { if (block ~ /GtkTray|StatusNotifierItem|libgtk-3|libdbusmenu/) print block; block = ""; next }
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
  echo "memcheck found errors in the tray or the libraries it drives" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "the fallback ran with no memcheck errors in the tray"
exit "$failed"
