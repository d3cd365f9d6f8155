#!/usr/bin/env bash
# Find in files against ripgrep on a generated tree of 100,000 files (about 1.1 GiB).
#   bench/find/run.sh [tree folder, default /tmp/kiv-bench-find] [runs, default 3]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF -DKIV_SANITIZE=OFF \
  -DKIV_BUILD_GUI="${KIV_BUILD_GUI:-OFF}" >/dev/null
cmake --build "$build" --target kiv-code-core >/dev/null
out="$build/bench/kiv-bench-find"
mkdir -p "$(dirname "$out")"
g++ -std=c++23 -O2 -DNDEBUG -I"$root" "$root/bench/find/find_bench.cpp" "$build/core/libkiv-code-core.a" \
  $(pkg-config --libs libpcre2-8 icu-uc icu-i18n uchardet) -lfmt -lz -pthread -o "$out"
"$out" "${1:-/tmp/kiv-bench-find}" "${2:-3}"
