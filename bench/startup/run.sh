#!/usr/bin/env bash
# Launch-to-shown and memory of the editor beside a minimal WebKitGTK window and Geany.
#   bench/startup/run.sh <kiv-zova> [rounds, default 5] [earlier kiv-zova, started beside it]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin=$(realpath "${1:?usage: bench/startup/run.sh <kiv-zova> [rounds]}")
if ! command -v geany >/dev/null || ! dpkg -s libx11-dev >/dev/null 2>&1; then
  sudo=""
  ((EUID == 0)) || sudo=sudo
  $sudo apt-get install -y -q --no-install-recommends geany libx11-dev
fi
out="$root/build/release/bench/startup"
mkdir -p "$out"
cc -O2 -o "$out/minimal-window" "$root/bench/startup/minimal_window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
cc -O2 -o "$out/mapwatch" "$root/bench/startup/mapwatch.c" $(pkg-config --cflags --libs x11)
cd "$root"
exec scripts/driven.sh "$bin" node bench/startup/bench.mjs "$bin" "$out/minimal-window" "$out/mapwatch" "${2:-5}" ${3:+"$(realpath "$3")"}
