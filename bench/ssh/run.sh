#!/bin/bash
# SSH in the real program on the test sshd of scripts/test_sshd.sh, against OpenSSH's client
# in the same run: ssh_connect through the command table against `ssh -o BatchMode=yes … true`
# (medians of the rounds), a connection through a jump host against the same through
# ProxyCommand, and cat of generated source lines in an SSH terminal against `ssh -tt … cat`
# read from a pipe (ours checked byte by byte, ssh's by SHA-256), in the page and without one (kiv-bench-ssh-shell beside the program). Needs a build of kiv-zova (a release build for figures that mean anything); starts
# the sshd, Xvfb, a D-Bus session and WebKitWebDriver.
#   bench/ssh/run.sh <program> [megabytes, default 256] [connect rounds, default 20] [terminal rounds, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:?usage: bench/ssh/run.sh <program> [megabytes] [connect rounds] [terminal rounds]}")
work=$(mktemp -d)
chmod 755 "$work"
trap 'scripts/test_sshd.sh stop "$work/sshd"; rm -rf "$work"' EXIT
scripts/test_sshd.sh start "$work/sshd"
export KIV_BENCH_SSHD="$work/sshd/sshd.env" KIV_BENCH_MB="${2:-256}" KIV_BENCH_CONNECTS="${3:-20}" \
  KIV_BENCH_ROUNDS="${4:-5}"
scripts/driven.sh "$bin" node bench/ssh/bench.mjs
# The SSH terminal path alone, beside the page's figures.
shell_bench="$(dirname "$bin")/../bench/kiv-bench-ssh-shell"
if [[ -x "$shell_bench" ]]; then
  echo "the SSH terminal path without a page, same file:"
  "$shell_bench" "$KIV_BENCH_SSHD" "$work/sshd/home/source.txt" "$KIV_BENCH_ROUNDS"
fi
