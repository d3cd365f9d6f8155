#!/bin/bash
# Installs what the build and the tests need, skipping what is already there, so a
# second run costs seconds: Debian packages, then the npm packages of web/ and e2e/
# whenever their package-lock.json changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libfmt-dev libbrotli-dev
  libpcre2-dev libicu-dev libuchardet-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libboost1.74-dev
  # tests of the real program
  xvfb xauth webkit2gtk-driver dbus-x11 x11-utils at-spi2-core curl
  ripgrep fzf
)
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  ((EUID == 0)) || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install here.
mkdir -p .stamps
for dir in web e2e; do
  [[ -f "$dir/package-lock.json" ]] || continue
  sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  stamp=".stamps/npm-$dir"
  if [[ ! -d "$dir/node_modules" || "$(cat "$stamp" 2>/dev/null)" != "$sum" ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$sum" >"$stamp"
  fi
done
