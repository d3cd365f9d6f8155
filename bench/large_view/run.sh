#!/bin/bash
# The large-file view's scrolling benchmark in the real program: a generated file of numbered
# lines (10 GiB by default) opened with "--bench-scroll"; the view runs its scroll scenarios and
# the same large_viewport calls alone, and the figures are printed with the view's cost over
# the command and a verdict. Needs a build of kiv-zova (a release build for figures that mean
# anything); starts Xvfb, a D-Bus session and WebKitWebDriver.
#   bench/large_view/run.sh <program> [GiB]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/large_view/run.sh <program> [GiB]}")
export KIV_BENCH_GIB="${2:-10}"
exec scripts/driven.sh "$bin" node bench/large_view/bench.mjs
