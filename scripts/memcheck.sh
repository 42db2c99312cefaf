#!/usr/bin/env bash
# Runs the release launcher of build/ for about a minute under Valgrind's memcheck (tests/memcheck/), on a
# desktop without a tray host. Outside make test it starts its own private X server and session bus and
# runs in a home of its own, as scripts/test.sh does.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/test_session.sh

[ -n "${ORVELLO_TEST_SESSION:-}" ] || private_session memcheck "$0" "$@"

command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
exec node --test tests/memcheck/
