#!/bin/bash
# git_status of the real program against git status --porcelain on a repository of 100,000
# files (300 modified, 200 untracked, an ignored node_modules), warm, median of 7. Needs a
# build of kiv-zova (a release build for figures that mean anything); starts Xvfb, a D-Bus
# session and WebKitWebDriver. The repository is made in TMPDIR and removed afterwards.
#   bench/git/run.sh <program> [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/git/run.sh <program> [rounds]}")
export KIV_BENCH_ROUNDS="${2:-7}"
exec scripts/driven.sh "$bin" node bench/git/bench.mjs
