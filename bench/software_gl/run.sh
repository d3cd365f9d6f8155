#!/bin/bash
# How often the page's web process dies under load on software GL, painting with GL (Skia's
# GPU path over Mesa) and on the CPU, in alternated runs of a short editing scenario in the
# real program. Needs a build of kiv-zova (a release build, as users run); starts Xvfb, a
# D-Bus session and WebKitWebDriver.
#   bench/software_gl/run.sh <program> [runs per side] [spinning processes]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/software_gl/run.sh <program> [runs per side] [spinning processes]}")
export KIV_BENCH_RUNS="${2:-20}" KIV_BENCH_SPINNERS="${3:-24}"
exec scripts/driven.sh "$bin" node bench/software_gl/bench.mjs
