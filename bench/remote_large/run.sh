#!/bin/bash
# Opening a large file of a server (`large_open_remote` to the first 60-row viewport, the agent
# already deployed) beside `ssh` over a master connection printing its first MiB, on the test
# sshd of scripts/test_sshd.sh reached through a relay that adds to every round trip.
# Builds build/release when the benchmark is missing.
#   bench/remote_large/run.sh [GiB, default 10] [added ms, default 50] [pairs, default 7]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=build/release/bench/kiv-bench-remote-large
if [[ ! -x "$bench" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target kiv-bench-remote-large >/dev/null
fi
work=$(mktemp -d)
chmod 755 "$work"
trap 'scripts/test_sshd.sh stop "$work/sshd"; rm -rf "$work"' EXIT
scripts/test_sshd.sh start "$work/sshd"
"$bench" "$work/sshd/sshd.env" "${1:-10}" "${2:-50}" "${3:-7}"
