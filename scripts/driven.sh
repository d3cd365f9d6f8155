#!/bin/bash
# Runs a command beside the real program's driver: a display of its own (Xvfb), a D-Bus
# session and WebKitWebDriver on a free loopback port, with a throwaway home folder.
# The command finds the driver in KIV_WEBDRIVER_URL (its process in KIV_WEBDRIVER_PID) and
# the program in KIV_ZOVA_BIN. However the command ends (its own exit, a signal to this
# script), everything started here ends with it, and the script answers the command's status.
#   scripts/driven.sh <program> <command> [args...]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:?usage: scripts/driven.sh <program> <command> [args...]}")
shift
work=$(mktemp -d)
# Everything started from here inherits this mark, so that what left the process tree (a
# daemon, a program whose parent went first) is still found and ended by its id.
export KIV_DRIVEN_RUN="$$-${work##*/}"

started=()

# Whether process $1 still runs (a zombie has ended; only its parent's wait is missing).
alive() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != [ZX] ]]
}

# The live processes the run started: those below what this script started, and those
# carrying the mark $1 (from the environment, which a daemon keeps when it leaves the tree).
ours() {
  local mark=$1 f p q stat
  local -A parent=() root=() found=()
  for p in "${started[@]}"; do root[$p]=1; done
  for f in /proc/[0-9]*/stat; do
    { read -r stat <"$f"; } 2>/dev/null || continue
    p=${f#/proc/}
    stat=${stat##*) }
    stat=${stat#* }
    parent[${p%/stat}]=${stat%% *}
  done
  for p in "${!parent[@]}"; do
    for ((q = p; q > 1; q = ${parent[$q]:-0})); do
      [[ -n ${root[$q]:-} ]] && { found[$p]=1; break; }
    done
  done
  while read -r p; do found[$p]=1; done < <(grep -lsxzF "KIV_DRIVEN_RUN=$mark" /proc/[0-9]*/environ | cut -d/ -f3)
  for p in "${!found[@]}"; do
    alive "$p" && echo "$p"
  done
  return 0
}

# Ends everything of the run: asked first (a watchdog gets to stop its server), then killed.
end_all() {
  local mark=$KIV_DRIVEN_RUN signal left p
  local -a pids
  # The helpers below must not carry the mark themselves.
  unset KIV_DRIVEN_RUN
  for signal in TERM KILL; do
    mapfile -t pids < <(ours "$mark")
    ((${#pids[@]})) || return 0
    kill -s "$signal" "${pids[@]}" 2>/dev/null
    for _ in $(seq 100); do
      left=0
      for p in "${pids[@]}"; do alive "$p" && { left=1; break; }; done
      ((left)) || break
      sleep 0.1
    done
  done
  mapfile -t pids < <(ours "$mark")
  ((${#pids[@]} == 0)) || echo "driven.sh: still running after SIGKILL: ${pids[*]}" >&2
}

finish() {
  local status=$?
  set +e
  trap - EXIT INT TERM HUP
  end_all
  if ((status != 0)) && [[ -s "$work/driver.log" ]]; then
    echo "--- driver log"
    tail -50 "$work/driver.log"
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
export KIV_WEBDRIVER_URL="http://127.0.0.1:$port" KIV_ZOVA_BIN="$bin" KIV_DRIVER_LOG="$work/driver.log"
# Leak reports of GTK and WebKit at exit are not ours to fix; every other check stays on.
export ASAN_OPTIONS="detect_leaks=0" NO_AT_BRIDGE=1
# Terminals start the account's shell from SHELL, which a CI job may not set; the tests expect bash.
export SHELL=/bin/bash
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "driven.sh: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# The session bus, started after the environment is set: what it starts by activation gets it.
unset DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus" >"$work/bus.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do [[ -s "$work/bus" ]] && break; sleep 0.1; done
[[ -s "$work/bus" ]] || { echo "driven.sh: dbus-daemon did not start: $(cat "$work/bus.log")" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS

WebKitWebDriver --host=127.0.0.1 --port="$port" >"$KIV_DRIVER_LOG" 2>&1 &
export KIV_WEBDRIVER_PID=$!
started+=($!)
for _ in $(seq 100); do curl -s "$KIV_WEBDRIVER_URL/status" >/dev/null 2>&1 && break; sleep 0.1; done

# In the background, so that a signal to this script ends it at once rather than after the
# command; its standard input stays the script's.
"$@" <&0 &
started+=($!)
wait $! || exit $?
