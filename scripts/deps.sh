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
  libpcre2-dev libre2-dev libicu-dev libuchardet-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libboost1.74-dev
  libssh-dev libsecret-1-dev libargon2-dev libfontconfig-dev
  libcurl4-openssl-dev minisign
  # desktop integration: the tray indicator (loaded at run time) and the tools the
  # association tests run for real, with the tray tests' own StatusNotifierWatcher
  libayatana-appindicator3-1 xdg-utils desktop-file-utils shared-mime-info python3-gi openssl
  # the language-server benchmark's peer client
  neovim
  # tests of the real program
  xvfb xauth webkit2gtk-driver dbus-x11 x11-utils at-spi2-core curl
  ripgrep fzf locales
  # the analysis tests make real lock files
  composer
  # a window manager, for the tests of maximizing (without one, X keeps windows as they are)
  openbox
  # the shells and multiplexers the terminal tests run, and the full-screen editor the agent tools' tests start
  zsh fish dash tmux screen vim
  # the remote agent: a static aarch64 build on Debian's arm64 libraries, run under qemu-user
  g++-aarch64-linux-gnu libpcre2-dev:arm64 zlib1g-dev:arm64 qemu-user-static
  # the peers the diff tests hold their patches and totals against
  diffutils patch
  # the SSH tests: a throwaway sshd, the client tools, a keyring under its own D-Bus session
  openssh-server openssh-client openssh-sftp-server gnome-keyring libsecret-tools dbus
  # the PuTTY key tests read and write keys with puttygen
  putty-tools
  # the settings-sync tests and benchmarks hold the vault against Argon2 and AES-GCM of others
  argon2 python3-argon2 python3-cryptography
  # the PHP model tests hold their tokens against PHP's own, over real packages' code
  php-cli php-illuminate-database php-illuminate-support php-illuminate-pagination php-illuminate-mail
  php-doctrine-orm phpunit php-twig
  # the analysis panel's end-to-end test runs its test bridge over SQLite
  php8.2-sqlite3
  # the Laravel analyzer's tests make a real Laravel application from Debian's framework
  php-laravel-framework php-sqlite3
  # and its model factories make their values with Faker
  php-faker
  # what the Laravel bridge must keep an application's boot from writing to: a test Redis, reached through predis
  redis-server php-predis
  # the CodeIgniter analyzer's test reads the routes through CodeIgniter 4's own router, which needs curl
  php-curl
)
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

# The arm64 libraries of the agent's cross build come from Debian's arm64 architecture.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  sudo=""
  ((EUID == 0)) || sudo=sudo
  $sudo dpkg --add-architecture arm64
fi

# A name without an architecture means the native one: with arm64 added, dpkg-query
# answers for both builds of a library.
installed() {
  local want=""
  [[ "$1" == *:* ]] || want=$(dpkg --print-architecture)
  dpkg-query -W -f='${Architecture} ${Status}\n' "$1" 2>/dev/null |
    awk -v w="$want" '(w == "" || $1 == w || $1 == "all") && $2 " " $3 " " $4 == "install ok installed" { f = 1 } END { exit !f }'
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  ((EUID == 0)) || sudo=sudo
  # Two checkouts set up at once take turns instead of failing on dpkg's lock; the
  # timeout also waits out a system update that holds it.
  lock=/tmp/kiv-zova-deps.lock
  $sudo flock "$lock" apt-get -o DPkg::Lock::Timeout=900 update -q
  DEBIAN_FRONTEND=noninteractive $sudo flock "$lock" \
    apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

# The interface follows the system language: the tests start it in English and in
# Brazilian Portuguese, which needs both locales.
for l in en_US pt_BR; do
  if ! locale -a 2>/dev/null | grep -qix "$l.utf8"; then
    sudo=""
    ((EUID == 0)) || sudo=sudo
    $sudo localedef -i "$l" -c -f UTF-8 "$l.UTF-8"
  fi
done

# npm ci only when the lock file changed since the last install here. The real Codex of the
# end-to-end tests (e2e/codex) installs without running its packages' scripts.
mkdir -p .stamps
for dir in web e2e e2e/codex; do
  [[ -f "$dir/package-lock.json" ]] || continue
  sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  stamp=".stamps/npm-${dir//\//-}"
  flags=()
  [[ "$dir" == e2e/codex ]] && flags=(--ignore-scripts)
  if [[ ! -d "$dir/node_modules" || "$(cat "$stamp" 2>/dev/null)" != "$sum" ]]; then
    (cd "$dir" && npm ci "${flags[@]}" --no-audit --no-fund --loglevel=error)
    echo "$sum" >"$stamp"
  fi
done

# The language-server tests install typescript-language-server and intelephense offline, from this npm cache.
lsp_cache=.stamps/npm-lsp-cache
if [[ ! -f "$lsp_cache/.filled" ]]; then
  npm cache add --cache "$lsp_cache" --no-audit --no-fund --loglevel=error \
    typescript-language-server@5.3.0 typescript@5.9.3
  touch "$lsp_cache/.filled"
fi
# The catalog's TypeScript package, which its end-to-end test installs offline, runs on Debian's Node.js 18.
if [[ ! -f "$lsp_cache/.filled-tsls-4.4.1" ]]; then
  npm cache add --cache "$lsp_cache" --no-audit --no-fund --loglevel=error typescript-language-server@4.4.1
  touch "$lsp_cache/.filled-tsls-4.4.1"
fi
# The catalog's SQL and TOML packages, which their end-to-end test installs offline, with their dependencies.
if [[ ! -f "$lsp_cache/.filled-sql-toml-2" ]]; then
  scratch=$(mktemp -d) cache="$PWD/$lsp_cache"
  echo '{"private":true}' >"$scratch/package.json"
  (cd "$scratch" && npm install --cache "$cache" --ignore-scripts --no-audit --no-fund --loglevel=error \
    sql-language-server@1.7.1 vscode-languageserver-protocol@3.16.0 node-sql-parser@5.4.0 @taplo/lsp@0.8.0)
  rm -rf "$scratch"
  touch "$lsp_cache/.filled-sql-toml-2"
fi
# intelephense has dependencies: an install into a scratch folder puts all of them in the cache.
if [[ ! -f "$lsp_cache/.filled-intelephense" ]]; then
  scratch=$(mktemp -d) cache="$PWD/$lsp_cache"
  echo '{"private":true}' >"$scratch/package.json"
  (cd "$scratch" && npm install --cache "$cache" --no-audit --no-fund --loglevel=error intelephense@1.18.5)
  rm -rf "$scratch"
  touch "$lsp_cache/.filled-intelephense"
fi
