#!/bin/bash
# Channel throughput of the real program: a backend thread pushes bytes through a channel
# into a page that checks and counts every byte. Needs a build of kiv-zova (a release
# build for figures that mean anything); starts Xvfb, a D-Bus session and WebKitWebDriver.
#   bench/channel/run.sh <program> [megabytes]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/channel/run.sh <program> [megabytes]}")
export KIV_BENCH_MB="${2:-512}"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
export KIV_WEBDRIVER_URL="http://127.0.0.1:$port" KIV_ZOVA_BIN="$bin"
export ASAN_OPTIONS="detect_leaks=0" NO_AT_BRIDGE=1
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"

dbus-run-session -- bash -c '
  WebKitWebDriver --host=127.0.0.1 --port='"$port"' >"'"$work"'/driver.log" 2>&1 &
  for _ in $(seq 100); do curl -s "$KIV_WEBDRIVER_URL/status" >/dev/null 2>&1 && break; sleep 0.1; done
  node bench/channel/bench.mjs
' || { echo "--- driver log"; tail -50 "$work/driver.log"; exit 1; }
