#!/usr/bin/env bash
# Builds the release tree (the same one `make run` uses) and runs every benchmark.
#   bench/run.sh [size of the line-index file in GiB, default 4]
#   KIV_BENCH_OPEN_SIZES="1 10" sizes in GiB of the open-to-viewport files
#   KIV_BENCH_SEARCH_SIZE=4 size in GiB of the whole-file search file (needs ripgrep)
#   KIV_BENCH_VIEWPORT_SIZE=10 size in GiB of the viewport-while-scanning file
#   KIV_BENCH_FIND_TREE=/tmp/kiv-bench-find where the find-in-files tree is generated (needs ripgrep)
#   KIV_BENCH_CHANNEL_MB=512 megabytes pushed through a channel into the real program's page
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release
bench=build/release/bench
"$bench/kiv-bench-line-index" "${1:-4}"
"$bench/kiv-bench-open-viewport" ${KIV_BENCH_OPEN_SIZES:-1 10}
"$bench/kiv-bench-search" "${KIV_BENCH_SEARCH_SIZE:-4}"
"$bench/kiv-bench-viewport" "${KIV_BENCH_VIEWPORT_SIZE:-10}"
"$bench/kiv-bench-find" "${KIV_BENCH_FIND_TREE:-/tmp/kiv-bench-find}" 3
"$bench/kiv-bench-quick-open" 15
bench/channel/run.sh build/release/app/kiv-zova "${KIV_BENCH_CHANNEL_MB:-512}"
