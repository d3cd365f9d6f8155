#!/bin/bash
# Runs a command beside the real program's driver: a display of its own (Xvfb), a D-Bus
# session and WebKitWebDriver on a free loopback port, with a throwaway home folder.
# The command finds the driver in KIV_WEBDRIVER_URL and the program in KIV_ZOVA_BIN.
#   scripts/driven.sh <program> <command> [args...]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:?usage: scripts/driven.sh <program> <command> [args...]}")
shift
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
export KIV_WEBDRIVER_URL="http://127.0.0.1:$port" KIV_ZOVA_BIN="$bin" KIV_DRIVER_LOG="$work/driver.log"
# Leak reports of GTK and WebKit at exit are not ours to fix; every other check stays on.
export ASAN_OPTIONS="detect_leaks=0" NO_AT_BRIDGE=1
# Terminals start the account's shell from SHELL, which a CI job may not set; the tests expect bash.
export SHELL=/bin/bash
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"

dbus-run-session -- bash -c '
  WebKitWebDriver --host=127.0.0.1 --port="${KIV_WEBDRIVER_URL##*:}" >"$KIV_DRIVER_LOG" 2>&1 &
  for _ in $(seq 100); do curl -s "$KIV_WEBDRIVER_URL/status" >/dev/null 2>&1 && break; sleep 0.1; done
  "$@"
' driven "$@" || { status=$?; echo "--- driver log"; tail -50 "$work/driver.log"; exit $status; }
