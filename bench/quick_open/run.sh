#!/usr/bin/env bash
# Quick open over 500,000 paths against fzf --filter on the same list.
#   bench/quick_open/run.sh [runs per query, default 15]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF -DKIV_SANITIZE=OFF \
  -DKIV_BUILD_GUI="${KIV_BUILD_GUI:-OFF}" >/dev/null
cmake --build "$build" --target kiv-code-core >/dev/null
out="$build/bench/kiv-bench-quick-open"
mkdir -p "$(dirname "$out")"
g++ -std=c++23 -O2 -DNDEBUG -I"$root" "$root/bench/quick_open/quick_open_bench.cpp" "$build/core/libkiv-code-core.a" \
  $(pkg-config --libs libpcre2-8 icu-uc icu-i18n uchardet) -lfmt -lz -pthread -o "$out"
"$out" "${1:-15}"
