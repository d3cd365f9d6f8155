#!/bin/bash
# SFTP throughput of our client and of `ssh_transfer` against scp and OpenSSH's sftp on the
# test sshd of scripts/test_sshd.sh, in one run; then `ssh_transfer`, scp and sftp on a second
# test sshd whose SFTP goes through the test proxy with a longer round trip (printed, no goal).
# Builds build/release when the benchmark is missing.
#   bench/sftp/run.sh [mebibytes, default 1024] [rounds, default 3] [through the proxy: mebibytes, default 128] [added ms, default 20]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=build/release/bench/kiv-bench-sftp
proxy=build/release/bench/kiv-bench-sftp-proxy
if [[ ! -x "$bench" || ! -x "$proxy" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target kiv-bench-sftp kiv-bench-sftp-proxy >/dev/null
fi
proxy=$(realpath "$proxy")
work=$(mktemp -d)
chmod 755 "$work"
trap 'scripts/test_sshd.sh stop "$work/sshd"; scripts/test_sshd.sh stop "$work/slow"; rm -rf "$work"' EXIT
scripts/test_sshd.sh start "$work/sshd"
echo "delay ${4:-20}" >"$work/rules"
chmod 644 "$work/rules"
scripts/test_sshd.sh start "$work/slow" \
  --sftp-command "$proxy $work/rules /dev/null /usr/lib/openssh/sftp-server -d $work/slow/home"
"$bench" "$work/sshd/sshd.env" "${1:-1024}" "${2:-3}" "$work/slow/sshd.env" "${3:-128}" "${4:-20}"
