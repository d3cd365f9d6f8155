#!/bin/bash
# SFTP throughput of our client against scp and OpenSSH's sftp on the test sshd of
# scripts/test_sshd.sh, in one run. Builds build/release when the benchmark is missing.
#   bench/sftp/run.sh [mebibytes, default 1024] [rounds, default 3]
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
"$bench" "$work/sshd/sshd.env" "${1:-1024}" "${2:-3}"
