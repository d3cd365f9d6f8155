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
# Both sides' files in memory when there is room (six copies of the largest file and some),
# so the disk's writeback, which lands on whichever runs next, bounds neither.
mib=${1:-1024}
room=$(df --output=avail -m /dev/shm 2>/dev/null | tail -n +2)
if ((${room:-0} > 7 * mib)); then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
chmod 755 "$work"
trap 'scripts/test_sshd.sh stop "$work/sshd"; rm -rf "$work"' EXIT
scripts/test_sshd.sh start "$work/sshd"
echo "files in $(df --output=fstype "$work" | tail -1)"
"$bench" "$work/sshd/sshd.env" "$mib" "${2:-5}" "${3:-128}" "${4:-20,50}"
