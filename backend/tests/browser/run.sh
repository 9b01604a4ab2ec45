#!/usr/bin/env bash
# Runs the settings-page tests in Debian's Chromium against the real binary.
# Usage: run.sh <melvo-binary> <build-dir>
# playwright-core is installed into the build folder (never a browser), so
# that several build folders can run these tests at the same time.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <melvo-binary> <build-dir>" >&2
  exit 2
fi
binary=$(realpath "$1")
build=$(realpath "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deps=$build/browser-deps

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
# The lock file copied last marks a complete install; any change of the
# committed one makes the install stale.
if [[ ! -d $deps/node_modules ]] || ! cmp -s "$here/package-lock.json" "$deps/installed-lock.json"; then
  rm -rf "$deps"
  mkdir -p "$deps"
  cp "$here/package.json" "$here/package-lock.json" "$deps/"
  (cd "$deps" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$deps/installed-lock.json"
fi

export MELVO_BINARY=$binary
export MELVO_BUILD_DIR=$build
export NODE_PATH=$deps/node_modules
# All files at once, each in a process of its own with its own browser and
# services: most of a file's time is spent waiting on pages and time limits.
files=("$here"/*.test.js)
exec node --test --test-concurrency="${#files[@]}" "${files[@]}"
