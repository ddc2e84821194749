#!/usr/bin/env bash
# Installs what is missing, builds, and starts the shell.
#   ./run.sh [address]   the shell on the platform (an https address of the app host may be given)
#   ./run.sh --demo      the shell in the test sandbox against the fake platform's demo pages
set -euo pipefail
cd "$(dirname "$0")"
demo=0
if [ "${1:-}" = "--demo" ]; then demo=1; shift; fi
if [ $demo -eq 1 ]; then scripts/install-deps.sh build test run; else scripts/install-deps.sh build run; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
binary=build/quarn-$(sed -n "s/^QUARN_PANEL:STRING=//p" build/CMakeCache.txt)
if [ $demo -eq 1 ]; then
  # On a desktop the demo window shows on your screen; without one it runs on the sandbox's Xvfb.
  if [ -n "${DISPLAY:-}" ]; then export QUARN_SANDBOX_HOST_DISPLAY=1; fi
  exec tests/e2e/sandbox/run python3 tests/e2e/demo.py "$PWD/$binary" "$@"
fi
exec "$binary" "$@"
