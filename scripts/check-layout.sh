#!/usr/bin/env bash
# Checks that includes between the folders of backend/src go one way only:
# core at the bottom, then http, then the features, then app, main.cpp on top.
set -uo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../backend/src" && pwd)
declare -A rank=([core]=0 [http]=1 [static]=2 [config]=2 [settings]=2 [ai]=3 [app]=4)
bad=0
for dir in "${!rank[@]}"; do
  for f in "$src/$dir"/*; do
    while IFS= read -r inc; do
      to=${inc%%/*}
      [[ -n "${rank[$to]:-}" ]] || continue
      if [[ $to != "$dir" ]] && (( rank[$to] >= rank[$dir] )); then
        echo "upward or sideways include: ${f#$src/} -> $inc"
        bad=1
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$f")
  done
done
exit $bad
