#!/usr/bin/env bash
# Builds the page (and its plain-list variant for comparison) and prints the
# log-box figures. Needs Debian's chromium; LINES and RATE override the load.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
web="$here/../../web"
cd "$web"
[ -d node_modules ] || npm ci
npx vite build --logLevel warn
VITE_LOG_LIST=plain npx vite build --logLevel warn --outDir "$here/build/plain" --emptyOutDir
"${CHROMIUM:-/usr/bin/chromium}" --version
node "$here/bench.mjs" "$web/dist" "$here/build/plain"
