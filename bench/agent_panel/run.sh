#!/bin/bash
# A 120 KB Markdown answer streamed by a stub claude into the agent panel beside the same bytes
# printed into a terminal tab, alternated in one run of the real program.
#   bench/agent_panel/run.sh <program> [pairs]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/agent_panel/run.sh <program> [pairs]}")
export KIV_BENCH_PAIRS="${2:-5}"
# The MCP server keeps its token in the Secret Service: a keyring of the run's own.
exec scripts/driven.sh "$bin" bash -c 'printf bench | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  exec node bench/agent_panel/bench.mjs'
