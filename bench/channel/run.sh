#!/bin/bash
# Channel throughput of the real program: a backend thread pushes bytes through a channel
# into a page that checks and counts every byte. Needs a build of kiv-zova (a release
# build for figures that mean anything); starts Xvfb, a D-Bus session and WebKitWebDriver.
#   bench/channel/run.sh <program> [megabytes]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/channel/run.sh <program> [megabytes]}")
export KIV_BENCH_MB="${2:-512}"
exec scripts/driven.sh "$bin" node bench/channel/bench.mjs
