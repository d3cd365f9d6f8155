#!/bin/bash
# SFTP throughput of our client and of `ssh_transfer` against scp and OpenSSH's sftp on the
# test sshd of scripts/test_sshd.sh, in one run; then `ssh_transfer`, scp and sftp to the same
# server through a relay that adds to every round trip, at each added time (the goal at the
# first). Builds build/release when the benchmark is missing.
#   bench/sftp/run.sh [mebibytes, default 1024] [pairs, default 5] [through the relay: mebibytes, default 128] [added ms, default 20,50]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=build/release/bench/kiv-bench-sftp
if [[ ! -x "$bench" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target kiv-bench-sftp >/dev/null
fi
work=$(mktemp -d)
chmod 755 "$work"
trap 'scripts/test_sshd.sh stop "$work/sshd"; rm -rf "$work"' EXIT
scripts/test_sshd.sh start "$work/sshd"
"$bench" "$work/sshd/sshd.env" "${1:-1024}" "${2:-5}" "${3:-128}" "${4:-20,50}"
