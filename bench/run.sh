#!/usr/bin/env bash
# Builds the release tree (the same one `make run` uses) and runs every benchmark.
#   bench/run.sh [size of the line-index file in GiB, default 4]
#   KIV_BENCH_OPEN_SIZES="1 10" sizes in GiB of the open-to-viewport files
#   KIV_BENCH_SEARCH_SIZE=4 size in GiB of the whole-file search file (needs ripgrep)
#   KIV_BENCH_VIEWPORT_SIZE=10 size in GiB of the viewport-while-scanning file
#   KIV_BENCH_FIND_TREE=/tmp/kiv-bench-find where the find-in-files tree is generated (needs ripgrep)
#   KIV_BENCH_LARGE_OPEN=1 KIV_BENCH_LARGE_VIEW=10 sizes in GiB of the large-file command benchmarks
#   KIV_BENCH_LARGE_SAVE=4 size in GiB of the large-file save beside dd
#   KIV_BENCH_CHANNEL_MB=512 megabytes pushed through a channel into the real program's page
#   KIV_BENCH_TERMINAL_MB=256 megabytes of cat in a terminal of the real program, read and drawn (needs tmux)
#   KIV_BENCH_BATCH_STEPS=50 quick steps of a batch in bash and zsh (needs zsh)
#   KIV_BENCH_STARTUP_ROUNDS=5 fresh starts of the editor, the minimal WebKitGTK window and Geany (installs Geany)
#   KIV_BENCH_SSH_MB=256 megabytes of cat in an SSH terminal (and 20 connects) on the test sshd
#   KIV_BENCH_SFTP_MB=1024 megabytes written and read back over SFTP on the test sshd
#   KIV_BENCH_REMOTE_LARGE=10 size in GiB of the remote large file opened through the relay
#   KIV_BENCH_MCP_CALLS=2000 calls of each kind from an MCP client to the real program and to the SDK's server
#   KIV_BENCH_UPDATE_MB=100 megabytes of the update package fetched and checked beside curl and minisign
#   KIV_BENCH_PHP_CACHE=~/.cache/kiv-bench/php_model where the PHP model benchmark unpacks its code
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release
bench=build/release/bench
# Every benchmark runs even when one before it fails; the run ends with the failures named.
failed=()
step() { "$@" || failed+=("$1"); }
step "$bench/kiv-bench-line-index" "${1:-4}"
step "$bench/kiv-bench-open-viewport" ${KIV_BENCH_OPEN_SIZES:-1 10}
step "$bench/kiv-bench-search" "${KIV_BENCH_SEARCH_SIZE:-4}"
step "$bench/kiv-bench-viewport" "${KIV_BENCH_VIEWPORT_SIZE:-10}"
step "$bench/kiv-bench-large-commands" "${KIV_BENCH_LARGE_OPEN:-1}" "${KIV_BENCH_LARGE_VIEW:-10}"
step "$bench/kiv-bench-large-save" "${KIV_BENCH_LARGE_SAVE:-4}" 5
step "$bench/kiv-bench-find" "${KIV_BENCH_FIND_TREE:-/tmp/kiv-bench-find}" 5
step "$bench/kiv-bench-quick-open" 15
step "$bench/kiv-bench-compare"
step bench/channel/run.sh build/release/app/kiv-zova "${KIV_BENCH_CHANNEL_MB:-512}"
step bench/startup/run.sh build/release/app/kiv-zova "${KIV_BENCH_STARTUP_ROUNDS:-5}"
step "$bench/kiv-bench-pump" "${KIV_BENCH_TERMINAL_MB:-256}"
step bench/terminal/run.sh build/release/app/kiv-zova "${KIV_BENCH_TERMINAL_MB:-256}"
step bench/batch/run.sh build/release/app/kiv-zova "${KIV_BENCH_BATCH_STEPS:-50}"
step bench/large_view/run.sh build/release/app/kiv-zova "${KIV_BENCH_LARGE_VIEW:-10}"
step bench/settings_dialog/run.sh build/release/app/kiv-zova
step bench/agent_panel/run.sh build/release/app/kiv-zova
step bench/git/run.sh build/release/app/kiv-zova
step bench/git_panel/run.sh build/release/app/kiv-zova
step bench/mcp/run.sh build/release/app/kiv-zova "${KIV_BENCH_MCP_CALLS:-2000}"
step bench/ssh/run.sh build/release/app/kiv-zova "${KIV_BENCH_SSH_MB:-256}"
step bench/sftp/run.sh "${KIV_BENCH_SFTP_MB:-1024}"
step bench/remote_large/run.sh "${KIV_BENCH_REMOTE_LARGE:-10}"
step "$bench/kiv-bench-sync" 9 16
step bench/remote/run.sh "${KIV_BENCH_REMOTE_EVENTS:-100}"
step "$bench/kiv-bench-update" "${KIV_BENCH_UPDATE_MB:-100}"
step bench/lsp/run.sh build/release/app/kiv-zova
step bench/lsp-typing/run.sh build/release/app/kiv-zova
step bench/php_model/run.sh build/release
step bench/rename/run.sh build/release
step "$bench/kiv-bench-analysis"
if ((${#failed[@]})); then
  echo "benchmarks that failed: ${failed[*]}" >&2
  exit 1
fi
