#!/usr/bin/env bash
# Builds an optimised tree in build/release and runs every benchmark.
#   bench/run.sh [size of the line-index file in GiB, default 4]
#   KIV_BENCH_OPEN_SIZES="1 10" sizes in GiB of the open-to-viewport files
#   KIV_BENCH_SEARCH_SIZE=4 size in GiB of the whole-file search file (needs ripgrep)
#   KIV_BENCH_VIEWPORT_SIZE=10 size in GiB of the viewport-while-scanning file
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKIV_BUILD_TESTS=OFF -DKIV_SANITIZE=OFF -DKIV_BUILD_GUI="${KIV_BUILD_GUI:-OFF}" >/dev/null
cmake --build "$root/build/release" --target kiv-bench-line-index kiv-bench-open-viewport kiv-bench-search \
  kiv-bench-viewport
"$root/build/release/bench/kiv-bench-line-index" "${1:-4}"
"$root/build/release/bench/kiv-bench-open-viewport" ${KIV_BENCH_OPEN_SIZES:-1 10}
"$root/build/release/bench/kiv-bench-search" "${KIV_BENCH_SEARCH_SIZE:-4}"
"$root/build/release/bench/kiv-bench-viewport" "${KIV_BENCH_VIEWPORT_SIZE:-10}"
