#!/usr/bin/env bash
# Runs the benchmarks and prints their figures: script output reading, the server look-up, the removal of
# deep directory trees, the server log reader (also its main-thread stall in the real window), the page's
# log box (in headless Chromium), start-up time and memory and idle CPU of the launcher beside a bare
# WebKitGTK window showing the same page, and a flood of script output through the real window. Without a
# display it runs under a private X server, and without a session bus under a private one. BENCH_RUNS and
# BENCH_IDLE override the run count and the idle time. `scripts/bench.sh idle [OPTIONS]` runs only the idle
# benchmark (OPTIONS go to bench/idle/run.py), on an already built tree.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

if [ -z "${DISPLAY:-}" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" "$0" "$@"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@"
fi

if [ "${1:-}" = idle ]; then
  shift
  exec python3 bench/idle/run.py "$BUILD_DIR/orvello-launcher" "$BUILD_DIR/bench/orvello_startup_floor" \
    "$BUILD_DIR/bench/orvello_idle_limit" "$@"
fi

echo "== script output"
"$BUILD_DIR/bench/script_output_benchmark"
echo "== server look-up"
"$BUILD_DIR/bench/find_server_benchmark"
echo "== tree removal"
"$BUILD_DIR/bench/remove_tree_benchmark"
echo "== server log"
"$BUILD_DIR/bench/server_log_benchmark"
WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 \
  node bench/server_log/stall.mjs "$BUILD_DIR/orvello-launcher"
echo "== log box"
bench/logbox/run.sh
echo "== start-up"
python3 bench/startup/run.py "$BUILD_DIR/orvello-launcher" "$BUILD_DIR/bench/orvello_startup_floor" \
  --runs "${BENCH_RUNS:-15}" --idle "${BENCH_IDLE:-10}"
echo "== idle CPU"
python3 bench/idle/run.py "$BUILD_DIR/orvello-launcher" "$BUILD_DIR/bench/orvello_startup_floor" \
  "$BUILD_DIR/bench/orvello_idle_limit" \
  --runs "${BENCH_IDLE_RUNS:-3}"
echo "== flood of script output"
WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 \
  node bench/flood/run.mjs "$BUILD_DIR/orvello-launcher"
