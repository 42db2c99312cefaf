#!/usr/bin/env bash
# Runs every test suite: the C++ tests (CTest), the same tests built with sanitizers when build-asan is
# there (make test builds it), one pass of every fuzz target over its checked-in corpus, the page's own
# tests, the Debian package built and started from a staging root, and the end-to-end tests of the real
# window. Everything runs under a private X server and a private D-Bus session bus.
set -uo pipefail
cd "$(dirname "$0")/.."

# -noreset: otherwise Xvfb resets each time its last client goes, and drops a client that connects
# meanwhile ("cannot open display"), as a launcher started just after another test's ended may.
if [ -z "${ORVELLO_TEST_SESSION:-}" ]; then
  export ORVELLO_TEST_SESSION=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" "$0" "$@"
fi

# WebKitGTK under Xvfb without a GPU.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export NO_AT_BRIDGE=1

failed=()
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j "$(nproc)" || failed+=(ctest)

if [ -f build-asan/CMakeCache.txt ]; then
  echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  scripts/sanitized_tests.sh build-asan || failed+=(ctest-asan)
fi

echo "== fuzz corpus replay"
scripts/fuzz.sh replay || failed+=(fuzz)

if [ -f web/package.json ]; then
  echo "== page tests"
  (cd web && npm test) || failed+=(page)
fi

echo "== Debian package"
scripts/package_test.sh || failed+=(package)

if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  echo "== end-to-end tests"
  node --test --test-concurrency=1 tests/e2e/ || failed+=(e2e)
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
