#!/usr/bin/env bash
# Puts jQuery 1.8.3, the library the classic web interface's pages load, into
# .cache/node/jquery-1.8.3.js (git-ignored), from which the build takes it into
# the classic file store. The file is the library as the npm package jquery
# 1.8.3 ships it (package/tmp/jquery.js), unchanged and checked against its
# pinned SHA-256; the package's own dependencies are not installed.
# Idempotent; concurrent runs wait for each other.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=.cache/node
version=1.8.3
sha256=b79048269194de2a460e6b267695f420be996434fad12f90e3712a1c5b3b2544
target="$dir/jquery-$version.js"
mkdir -p "$dir"
exec 8>"$dir/.jquery.lock"
flock 8
if [ -f "$target" ] && echo "$sha256  $target" | sha256sum -c --quiet 2>/dev/null; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent --loglevel=error "jquery@$version" >/dev/null)
tar -xzf "$work/jquery-$version.tgz" -C "$work" package/tmp/jquery.js
if ! echo "$sha256  $work/package/tmp/jquery.js" | sha256sum -c --quiet; then
  echo "fetch-jquery: jquery@$version does not hold the expected library file" >&2
  exit 1
fi
cp "$work/package/tmp/jquery.js" "$target.new"
mv "$target.new" "$target"
