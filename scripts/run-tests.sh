#!/usr/bin/env bash
# Runs every test of the build folder given as $1 (unit, integration, browser).
set -euo pipefail
build=${1:-build}
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
