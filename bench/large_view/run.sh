#!/bin/bash
# The large-file view's own viewport times in the real program: a generated file of numbered
# lines (10 GiB by default) opened in its view, then a fixed sample of page moves (Page Down,
# Page Up, Ctrl+End, jumps to lines), each followed by the view's lastViewportMs as it reports
# it. Needs a build of kiv-zova (a release build for figures that mean anything); starts Xvfb,
# a D-Bus session and WebKitWebDriver.
#   bench/large_view/run.sh <program> [GiB]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/large_view/run.sh <program> [GiB]}")
export KIV_BENCH_GIB="${2:-10}"
exec scripts/driven.sh "$bin" node bench/large_view/bench.mjs
