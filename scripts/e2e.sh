#!/bin/bash
# End-to-end tests of the real program: Xvfb, a D-Bus session and WebKitWebDriver,
# then node's test runner over e2e/*.test.mjs.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:?usage: scripts/e2e.sh <program>}")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# A display of our own, whatever the caller has.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

# A free loopback port for the driver.
port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
export KIV_WEBDRIVER_URL="http://127.0.0.1:$port" KIV_ZOVA_BIN="$bin"
# Leak reports of GTK and WebKit at exit are not ours to fix; every other check stays on.
export ASAN_OPTIONS="detect_leaks=0" NO_AT_BRIDGE=1
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"

dbus-run-session -- bash -c '
  WebKitWebDriver --host=127.0.0.1 --port='"$port"' >"'"$work"'/driver.log" 2>&1 &
  for _ in $(seq 100); do curl -s "$KIV_WEBDRIVER_URL/status" >/dev/null 2>&1 && break; sleep 0.1; done
  node --test --test-concurrency=1 e2e/*.test.mjs
' || { echo "--- driver log"; tail -50 "$work/driver.log"; exit 1; }
