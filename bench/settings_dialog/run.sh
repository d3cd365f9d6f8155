#!/bin/bash
# The settings dialog beside the command palette in the real program: open it, type a search
# of three letters, change one value and save; against opening the palette and typing the same
# letters. Alternated rounds in one run. Starts Xvfb, a D-Bus session and WebKitWebDriver.
#   bench/settings_dialog/run.sh <program> [rounds, default 15]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/settings_dialog/run.sh <program> [rounds]}")
export KIV_BENCH_ROUNDS="${2:-15}"
exec scripts/driven.sh "$bin" node bench/settings_dialog/bench.mjs
