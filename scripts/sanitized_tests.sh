#!/usr/bin/env bash
# Runs the C++ test suites of a sanitized build directory (configured with ORVELLO_SANITIZE) through CTest,
# with the run-time options and suppressions of tools/sanitizers/. Any sanitizer report fails its test.
#
#   scripts/sanitized_tests.sh build-asan   # AddressSanitizer and UndefinedBehaviorSanitizer (make test)
#   scripts/sanitized_tests.sh build-tsan   # ThreadSanitizer (make tsan)
#
# Further arguments go to CTest (for instance -R ServerLog). Outside make test it starts its own private
# X server and session bus and runs in a home of its own, as scripts/test.sh does.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/test_session.sh
dir=${1:?usage: scripts/sanitized_tests.sh BUILD_DIR [ctest arguments]}
shift

[ -n "${ORVELLO_TEST_SESSION:-}" ] || private_session sanitized "$0" "$dir" "$@"

supp=$PWD/tools/sanitizers
sanitize=$(sed -n 's/^ORVELLO_SANITIZE:STRING=//p' "$dir/CMakeCache.txt" 2>/dev/null)
if [ -z "$sanitize" ]; then
  echo "$dir is not a sanitized build (configure it with -DORVELLO_SANITIZE=...)" >&2
  exit 2
fi

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

failed=0
# The UBSan suppressions first: that each still silences its report and nothing more.
case ",$sanitize," in
  *,undefined,*) tools/sanitizers/ubsan_supp_test.sh "$dir" || failed=1 ;;
esac
case ",$sanitize," in
  *,address,*)
    # GTK, GLib's type system, fontconfig and WebKit keep their one-time allocations to the end of the
    # process without freeing them, by design; leak reports there would be theirs, not ours. The GTK
    # tests therefore run without leak detection (every other ASan check stays on); the core and process
    # tests, which cover the same code that owns memory, keep it. The two runs go side by side, as the
    # GTK tests and the others do in one CTest run; the GTK run's output follows the other's. The tests
    # are listed first, once, so that the two runs do not both write the listings.
    ctest --test-dir "$dir" -N >/dev/null || failed=1
    gtk_log=$(mktemp)
    ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
      ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -L gtk "$@" >"$gtk_log" 2>&1 &
    gtk_run=$!
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -LE gtk "$@" || failed=1
    wait "$gtk_run" || failed=1
    cat "$gtk_log"
    rm -f "$gtk_log"
    ;;
  *)
    # ThreadSanitizer cannot see GTK's and WebKit's own synchronisation, so make tsan leaves the GTK suite
    # unbuilt; CTest stands a failing placeholder in for it, which is not one of our tests.
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -LE gtk -E '^orvello_gtk_tests_NOT_BUILT$' "$@" \
      || failed=1
    ;;
esac
exit $failed
