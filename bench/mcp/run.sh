#!/bin/bash
# Round trips of an MCP client to the real program's endpoint, against the MCP SDK's own
# server (streamable HTTP, JSON answers, an echo tool) run as a user runs it, alternated.
# Needs a build of kiv-zova (a release build for figures that mean anything) and the npm
# packages of e2e/; starts Xvfb, a D-Bus session and WebKitWebDriver.
#   bench/mcp/run.sh <program> [calls]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/mcp/run.sh <program> [calls]}")
export KIV_BENCH_CALLS="${2:-2000}"
exec scripts/driven.sh "$bin" node bench/mcp/bench.mjs
