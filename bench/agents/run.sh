#!/bin/bash
# A streamed provider answer through the real program (agent_api_request from its page) beside
# Node's fetch in a plain Node process, alternated; the key lives in a gnome-keyring of the run.
#   bench/agents/run.sh <program> [lines] [pairs]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/agents/run.sh <program> [lines] [pairs]}")
export KIV_BENCH_LINES="${2:-200000}" KIV_BENCH_PAIRS="${3:-5}"
exec scripts/driven.sh "$bin" bash -c 'printf bench | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  exec node bench/agents/bench.mjs'
