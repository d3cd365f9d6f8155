#!/bin/bash
# The Git panel of the real program over a repository of 12,000 changed files (a mass
# reformat): opening the panel, a refresh that finds nothing new and one that finds a new
# file, each timed in the page to the frame that shows it, with the longest stretch the page
# spent in script meanwhile; beside `git status` itself on the same repository, alternated.
# Starts Xvfb, a D-Bus session and WebKitWebDriver.
#   bench/git_panel/run.sh <program> [rounds, default 7]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/git_panel/run.sh <program> [rounds]}")
export KIV_BENCH_ROUNDS="${2:-7}"
exec scripts/driven.sh "$bin" node bench/git_panel/bench.mjs
