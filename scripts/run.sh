#!/usr/bin/env bash
# Starts the built launcher on the current desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session," >&2
  echo "or use 'make test', which runs the launcher under Xvfb." >&2
  exit 1
fi
exec build/orvello-launcher "$@"
