#!/bin/bash
# remote_publish beside secret-tool store, inside a D-Bus session of its own with an unlocked
# gnome-keyring. Builds build/release when the benchmark is missing.
#   bench/remote/run.sh [events, default 100] [build tree, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=${2:-build/release}
bench=$tree/bench/kiv-bench-remote
if [[ ! -x "$bench" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target kiv-bench-remote >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime" && chmod 700 "$work/runtime"
HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/home/.local/share \
  dbus-run-session -- bash -c '
    echo -n bench | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames 2>/dev/null | grep -q org.freedesktop.secrets; do sleep 0.05; done
    "$0" "$1"' "$bench" "${1:-100}"
