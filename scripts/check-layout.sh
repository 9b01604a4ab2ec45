#!/usr/bin/env bash
# Checks that includes between the folders of backend/src go one way only:
# core at the bottom, then http (the server side), then the outbound client
# beside the first features, then the features that call out, then app,
# main.cpp on top. Only outbound/ sees curl.
set -uo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../backend/src" && pwd)
declare -A rank=([core]=0 [http]=1 [outbound]=2 [static]=2 [config]=2 [settings]=2 [ai]=3 [music_server]=3
                 [sign_in]=3 [app]=4)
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
while IFS= read -r f; do
  echo "curl outside outbound/: ${f#$src/}"
  bad=1
done < <(grep -rl --include='*.[ch]pp' '^#include <curl/' "$src" | grep -v "^$src/outbound/")
exit $bad
