#!/bin/bash
# Language-server round trips of the real program (its page's invoke and listen as the client,
# through lsp_start, lsp_send and "lsp-message") against Neovim's built-in client (headless,
# timed in Lua), on one typescript-language-server over this repository's web/src: 30 warm
# positions each for completion, hover and definition, alternated in one run. The server is
# installed in TMPDIR from the npm cache that scripts/deps.sh fills.
#   bench/lsp/run.sh <program> [positions]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/lsp/run.sh <program> [positions]}")
export KIV_BENCH_POSITIONS="${2:-30}"
cache=.stamps/npm-lsp-cache
[[ -f "$cache/.filled" ]] || { echo "run scripts/deps.sh first: it fills $cache"; exit 1; }
server=$(mktemp -d)
trap 'rm -rf "$server"' EXIT
(cd "$server" && npm install --offline --cache "$OLDPWD/$cache" --no-audit --no-fund --loglevel=error \
  --ignore-scripts typescript-language-server@5.3.0 typescript@5.9.3 >/dev/null)
export KIV_BENCH_LSP_CLI="$server/node_modules/typescript-language-server/lib/cli.mjs"
exec scripts/driven.sh "$bin" node bench/lsp/bench.mjs
