#!/usr/bin/env bash
# Checks ubsan.supp against a sanitized build's compiler and flags (cmake/sanitizers.cmake): the report it
# silences still comes without it, is silenced with it, and a vptr fault in code of our own is still
# reported with it. Run by scripts/sanitized_tests.sh before the tests of a build with "undefined".
#
#   tools/sanitizers/ubsan_supp_test.sh BUILD_DIR     # with UBSAN_OPTIONS as sanitized_tests.sh sets them
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: ubsan_supp_test.sh BUILD_DIR}
cache=$dir/CMakeCache.txt
sanitize=$(sed -n 's/^ORVELLO_SANITIZE:STRING=//p' "$cache")
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
options=${UBSAN_OPTIONS:?UBSAN_OPTIONS is not set}
case "$options" in *suppressions=*) ;; *) echo "ubsan.supp: UBSAN_OPTIONS names no suppressions" >&2; exit 1 ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/orvello-ubsan-supp-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The flags of cmake/sanitizers.cmake.
# shellcheck disable=SC2046
if ! "${cxx:-c++}" -std=c++20 -fsanitize="$sanitize" -fno-sanitize-recover=all -fno-omit-frame-pointer -O0 -g1 \
  "$here/ubsan_supp_test.cc" $(pkg-config --cflags --libs javascriptcoregtk-4.1) -o "$work/check" 2>"$work/build.log"; then
  cat "$work/build.log" >&2
  echo "ubsan.supp: the check program did not build" >&2
  exit 1
fi

# Runs the check program with UBSAN_OPTIONS $1 and argument $2; its output in $work/out, its status returned.
run() {
  # JavaScriptCore keeps its one-time allocations to the end, as in the GTK suite.
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=$1 "$work/check" ${2:+"$2"} >"$work/out" 2>&1
}

failed=0
without=$(sed -E 's/(^|:)suppressions=[^:]*//' <<<"$options")
if run "$without" || ! grep -q "which does not point to an object of type '_Sp_counted_base'" "$work/out"; then
  cat "$work/out"
  echo "ubsan.supp: without the suppression the library's release path is no longer reported: remove it" >&2
  failed=1
fi
if ! run "$options" || grep -q "runtime error" "$work/out"; then
  cat "$work/out"
  echo "ubsan.supp: the suppression does not silence the library's release path" >&2
  failed=1
fi
if run "$options" own-vptr || ! grep -q "runtime error: .* which does not point to an object of type 'Circle'" "$work/out"; then
  cat "$work/out"
  echo "ubsan.supp: a vptr fault in our own code is no longer reported" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "ubsan.supp: silences the library's release path only"
exit "$failed"
