#!/bin/bash
# The batch runner's pace in the real program: 50 quick steps in bash with shell integration,
# in bash with the typed exit-code hook (integration off), and in zsh; the time from each
# prompt's return to the next command typed, over the runner's floor (350 ms of quiet and a
# 120 ms pause). Starts Xvfb, a D-Bus session and WebKitWebDriver.
#   bench/batch/run.sh <program> [steps, default 50]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/batch/run.sh <program> [steps]}")
export KIV_BENCH_STEPS="${2:-50}"
exec scripts/driven.sh "$bin" node bench/batch/bench.mjs
