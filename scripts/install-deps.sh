#!/usr/bin/env bash
# Installs what building and testing Vessamond needs on Debian 12 (run as root).
# Idempotent: packages already present are skipped, npm ci runs only when the lock changed.
#   scripts/install-deps.sh          what scripts/run.sh and scripts/test.sh need
#   scripts/install-deps.sh --fuzz   also clang-19 and libFuzzer, for scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libboost1.81-dev libre2-dev libicu-dev libssl-dev libcurl4-openssl-dev
  libfmt-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth x11-apps xdotool imagemagick fonts-noto-cjk
  adb python3 chromium
  nlohmann-json3-dev
  libsecret-1-dev gnome-keyring dbus openssl
)
if [ "${1:-}" = --fuzz ]; then
  packages+=(clang-19 libfuzzer-19-dev libclang-rt-19-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from outside Debian (with its own npm); take Debian's only when there is none.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end packages, pinned by package-lock.json.
if [ -f apps/desktop/package-lock.json ]; then
  stamp=apps/desktop/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s apps/desktop/package-lock.json "$stamp"; then
    (cd apps/desktop && npm ci --no-audit --no-fund)
    cp apps/desktop/package-lock.json "$stamp"
  fi
fi

# Test-only oracle of the base-URL normaliser, pinned by its own lock.
oracle=tests/support/whatwg-url
if [ -f "$oracle/package-lock.json" ]; then
  stamp=$oracle/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s "$oracle/package-lock.json" "$stamp"; then
    (cd "$oracle" && npm ci --no-audit --no-fund)
    cp "$oracle/package-lock.json" "$stamp"
  fi
fi
