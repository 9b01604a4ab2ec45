#!/usr/bin/env bash
# Checks that includes between the folders of backend/src go one way only: a
# folder includes only folders of a lower rank, main.cpp stands above them
# all, and only outbound/ sees curl. The ranks are the ones CMakeLists.txt
# declares (`melvo_library(<folder> <rank>)`); a folder without one, and an
# include into such a folder, fail the check.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
src=$root/backend/src
declare -A rank=()
while read -r folder n; do
  rank[$folder]=$n
done < <(sed -n 's/^melvo_library(\([a-z_0-9]*\) \([0-9][0-9]*\)[ )].*/\1 \2/p' "$root/CMakeLists.txt")
if ((${#rank[@]} == 0)); then
  echo "no melvo_library(<folder> <rank>) lines found in CMakeLists.txt"
  exit 1
fi
bad=0

# Every folder has a rank (a nested folder is never compiled: it has none).
while IFS= read -r dir; do
  name=${dir#$src/}
  if [[ -z "${rank[$name]:-}" ]]; then
    echo "folder without a rank: backend/src/$name (give it one in CMakeLists.txt: melvo_library($name <rank>))"
    bad=1
  fi
done < <(find "$src" -mindepth 1 -type d | sort)
for folder in "${!rank[@]}"; do
  [[ -d "$src/$folder" ]] || { echo "CMakeLists.txt ranks a folder that does not exist: backend/src/$folder"; bad=1; }
done

# Every include of a project header names a ranked folder of a lower rank.
# Files directly in backend/src (main.cpp) rank above every folder.
top=1000000
while IFS= read -r f; do
  rel=${f#$src/}
  if [[ $rel == */* ]]; then
    from=${rel%%/*}
    from_rank=${rank[$from]:-$top}
  else
    from=""
    from_rank=$top
  fi
  while IFS= read -r inc; do
    [[ $inc == */* ]] || continue
    to=${inc%%/*}
    if [[ -z "${rank[$to]:-}" ]]; then
      echo "include into a folder without a rank: $rel -> $inc ($to)"
      bad=1
    elif [[ $to != "$from" ]] && ((rank[$to] >= from_rank)); then
      echo "upward or sideways include: $rel -> $inc ($from ${rank[$from]:-}, $to ${rank[$to]})"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) | sort)

while IFS= read -r f; do
  echo "curl outside outbound/: ${f#$src/}"
  bad=1
done < <(grep -rlE --include='*.[ch]pp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*<curl/' "$src" |
  grep -v "^$src/outbound/")
exit $bad
