#!/usr/bin/env bash
# Runs every test suite: the C++ tests (CTest), the same tests built with sanitizers when build-asan is
# there (make test builds it), one pass of every fuzz target over its checked-in corpus, the page's own
# tests, the Debian package built and started from a staging root, and the end-to-end tests of the real
# window (the page's main road a second time with WebKit's default rendering), and the release launcher for
# a minute under Valgrind's memcheck. Everything runs in namespaces of its own under a private X server and
# a private D-Bus session bus, and every suite in a home of its own (scripts/lib/test_session.sh): the run
# fails when anything of the launcher's appears in the caller's home.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/test_session.sh

[ -n "${ORVELLO_TEST_SESSION:-}" ] || private_session session "$0" "$@"

failed=()
echo "== C++ tests"
in_private_home ctest ctest --test-dir build --output-on-failure -j "$(nproc)" || failed+=(ctest)

if [ -f build-asan/CMakeCache.txt ]; then
  echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  in_private_home asan scripts/sanitized_tests.sh build-asan || failed+=(ctest-asan)
fi

echo "== fuzz corpus replay"
in_private_home fuzz scripts/fuzz.sh replay || failed+=(fuzz)

if [ -f web/package.json ]; then
  echo "== page tests"
  (cd web && in_private_home page npm test) || failed+=(page)
fi

echo "== Debian package"
in_private_home package scripts/package_test.sh || failed+=(package)

if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  echo "== end-to-end tests"
  in_private_home e2e node --test --test-concurrency=1 tests/e2e/ || failed+=(e2e)
  # The suite runs WebKit on its plain path; the page's main road and the dashboard's animation once more
  # on WebKit's own choice, the path users get (here Mesa's software GL under Xvfb).
  echo "== the page's main road with WebKit's default rendering"
  ORVELLO_TEST_WEBKIT_RENDERING=default in_private_home e2e-rendering node --test --test-concurrency=1 \
    tests/e2e/install_road.test.mjs \
    tests/e2e/dashboard_motion.test.mjs ||
    failed+=(e2e-default-rendering)
fi

echo "== the release launcher under Valgrind's memcheck"
in_private_home memcheck scripts/memcheck.sh || failed+=(memcheck)

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
