#!/usr/bin/env bash
# The PHP model against PHP's own tokenizer, PHP-Parser and `php -l`, over real code that is
# downloaded and unpacked (never installed) into a cache folder on the first run:
# MediaWiki 1.39 with its vendor folder, WordPress 6.1, Illuminate Database and Support,
# Doctrine ORM (about 6,800 files, 56 MB), and PHP-Parser 4 to run it.
#   bench/php_model/run.sh [release build folder, default build/release]
#   KIV_BENCH_PHP_CACHE=~/.cache/kiv-bench/php_model where the packages are unpacked
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/release}"
cache="${KIV_BENCH_PHP_CACHE:-$HOME/.cache/kiv-bench/php_model}"
command -v php >/dev/null || { echo "php-cli is needed (scripts/deps.sh installs it)" >&2; exit 1; }
if [[ ! -f "$cache/.ready" ]]; then
  rm -rf "$cache"
  mkdir -p "$cache/debs"
  (cd "$cache/debs" && apt-get download mediawiki wordpress php-illuminate-database php-illuminate-support \
    php-doctrine-orm php-parser)
  for deb in "$cache"/debs/*.deb; do
    case "$deb" in
      */php-parser_*) dpkg -x "$deb" "$cache/tools" ;;
      *) dpkg -x "$deb" "$cache/code" ;;
    esac
  done
  touch "$cache/.ready"
fi
find "$cache/code" -name '*.php' -type f | LC_ALL=C sort > "$cache/files.txt"
exec "$build/bench/kiv-bench-php-model" "$cache/files.txt" "$root/bench/php_model/peer.php" \
  "$cache/tools/usr/share/php/PhpParser/autoload.php"
