#!/usr/bin/env bash
# Installs what is missing, builds and starts the desktop application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/vessamond-ccache}"
# Cache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake --preset release
cmake --build --preset release -j "$(nproc)"
app=build/release/apps/desktop/vessamond
if [ ! -x "$app" ]; then
  echo "The build finished, but the desktop window is not there yet: this build has no application to start." >&2
  exit 0
fi
exec "$app" "$@"
