#!/bin/bash
# Terminal output of the real program: `cat` of generated 50-byte source lines in a terminal,
# into a page that checks every byte as the pseudo-terminal delivers it and acknowledges each
# message; in the same run, the same `cat` read from a bare pseudo-terminal (the ceiling) and
# in a detached tmux pane (the peer). Then view.mjs: the same `cat` in a real terminal tab that
# draws it, beside the same emulator fed the bytes from memory (KIV_BENCH_ONLY=view skips the
# first part, =channel the second). Needs a build of kiv-zova (a release build for figures
# that mean anything) and tmux; starts Xvfb, a D-Bus session and WebKitWebDriver.
#   bench/terminal/run.sh <program> [megabytes, default 256] [rounds, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/terminal/run.sh <program> [megabytes] [rounds]}")
export KIV_BENCH_MB="${2:-256}" KIV_BENCH_ROUNDS="${3:-5}"
pty="$(dirname "$bin")/../bench/kiv-bench-pty"
if [[ ! -x "$pty" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target kiv-bench-pty >/dev/null
  pty=build/release/bench/kiv-bench-pty
fi
export KIV_BENCH_PTY=$(realpath "$pty")
case "${KIV_BENCH_ONLY:-}" in
  view) exec scripts/driven.sh "$bin" node bench/terminal/view.mjs ;;
  channel) exec scripts/driven.sh "$bin" node bench/terminal/bench.mjs ;;
  *) exec scripts/driven.sh "$bin" sh -c 'node bench/terminal/bench.mjs && node bench/terminal/view.mjs' ;;
esac
