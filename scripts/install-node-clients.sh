#!/usr/bin/env bash
# Installs the npm packages that the web tests use as clients, at pinned
# versions, into .cache/node (git-ignored). Idempotent; concurrent runs wait
# for each other.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=.cache/node
ws_version=8.18.3
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
if [ -f "$dir/node_modules/ws/package.json" ] &&
   grep -q "\"version\": \"$ws_version\"" "$dir/node_modules/ws/package.json"; then
  exit 0
fi
npm install --prefix "$dir" --no-save --no-package-lock --no-audit --no-fund --loglevel=error "ws@$ws_version"
