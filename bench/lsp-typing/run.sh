#!/bin/bash
# Keystroke to error mark, and typing into a 100,000-line file with and without a server: the real program (its TypeScript package's server, the mark drawn in
# the editor) against Neovim 0.7's built-in client (headless, the diagnostics handler), each on
# its own typescript-language-server over a copy of web/src, 20 edits each, alternated.
#   bench/lsp-typing/run.sh <program> [edits]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/lsp-typing/run.sh <program> [edits]}")
export KIV_BENCH_EDITS="${2:-20}"
cache=.stamps/npm-lsp-cache
[[ -f "$cache/.filled" ]] || { echo "run scripts/deps.sh first: it fills $cache"; exit 1; }
command -v nvim >/dev/null || { echo "nvim (Debian's neovim 0.7) is needed"; exit 1; }
server=$(mktemp -d)
trap 'rm -rf "$server"' EXIT
(cd "$server" && npm install --offline --cache "$OLDPWD/$cache" --no-audit --no-fund --loglevel=error \
  --ignore-scripts typescript-language-server@5.3.0 typescript@5.9.3 >/dev/null)
export KIV_BENCH_LSP_CLI="$server/node_modules/typescript-language-server/lib/cli.mjs"
export LANG=en_US.UTF-8 LANGUAGE= LC_ALL=
exec scripts/driven.sh "$bin" node bench/lsp-typing/bench.mjs
