#!/usr/bin/env bash
# rename_find through the command table against `rg -l -i -w NAME` with the same excludes, on
# real PHP code downloaded and unpacked (never installed) into a cache folder on the first
# run: MediaWiki 1.39 (its vendor folder excluded, as every rename excludes it), WordPress 6.1,
# Illuminate Database and Support, Doctrine ORM (about 5,100 files).
#   bench/rename/run.sh [release build folder, default build/release]
#   KIV_BENCH_RENAME_CACHE=~/.cache/kiv-bench/rename where the packages are unpacked
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/release}"
cache="${KIV_BENCH_RENAME_CACHE:-$HOME/.cache/kiv-bench/rename}"
command -v rg >/dev/null || { echo "ripgrep is needed (scripts/deps.sh installs it)" >&2; exit 1; }
if [[ ! -f "$cache/.ready" ]]; then
  rm -rf "$cache"
  mkdir -p "$cache/debs"
  (cd "$cache/debs" && apt-get download mediawiki wordpress php-illuminate-database php-illuminate-support \
    php-doctrine-orm)
  for deb in "$cache"/debs/*.deb; do dpkg -x "$deb" "$cache/code"; done
  touch "$cache/.ready"
fi
exec "$build/bench/kiv-bench-rename" "$cache/code/usr/share"
