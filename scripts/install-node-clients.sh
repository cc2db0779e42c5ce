#!/usr/bin/env bash
# Installs the npm packages that the web tests use as clients, at pinned
# versions, into .cache/node (git-ignored): the WebSocket client ws and
# puppeteer-core, which drives the Debian chromium (it downloads no browser).
# Also fetches jQuery for the classic interface's file store
# (scripts/fetch-jquery.sh). Idempotent; concurrent runs wait for each other.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=.cache/node
ws_version=8.18.3
puppeteer_version=24.43.1
mkdir -p "$dir"
bash scripts/fetch-jquery.sh
exec 9>"$dir/.lock"
flock 9
installed() {
  [ -f "$dir/node_modules/$1/package.json" ] && grep -q "\"version\": \"$2\"" "$dir/node_modules/$1/package.json"
}
if installed ws "$ws_version" && installed puppeteer-core "$puppeteer_version"; then
  exit 0
fi
# One command for all of them: a later install would remove what an earlier
# one put there.
PUPPETEER_SKIP_DOWNLOAD=1 npm install --prefix "$dir" --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
  "ws@$ws_version" "puppeteer-core@$puppeteer_version"
