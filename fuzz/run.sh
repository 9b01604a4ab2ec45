#!/usr/bin/env bash
# Builds the libFuzzer targets (clang; the service's own build with
# MELVO_FUZZING, see cmake/fuzz.cmake) and runs each for FUZZ_SECONDS (default
# 60) over a working copy of its seeds; findings go to <build>/artifacts.
# (`make test` replays every fuzz/corpus/<target> once, from its
# AddressSanitizer tree, so that an input that once failed stays fixed.)
# FUZZ_BUILD: build folder (default build/fuzz); FUZZ_CXX: compiler (clang++-14);
# FUZZ_TARGETS: names to run (default all); JOBS: build jobs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if (($#)); then
  echo "usage: $0" >&2
  exit 2
fi

build=${FUZZ_BUILD:-build/fuzz}
[[ "$build" = /* ]] || build="$root/$build"
seconds=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++-14}
jobs=${JOBS:-$(nproc)}
all_targets=()
for f in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$f" _fuzz.cpp)
  all_targets+=("$name")
done
read -r -a targets <<<"${FUZZ_TARGETS:-${all_targets[*]}}"

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug -DMELVO_SANITIZE=address,undefined \
  -DMELVO_FUZZING=ON -DMELVO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/logs" "$build/artifacts"
failed=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  log="$build/logs/$t.log"
  mkdir -p "$work"
  # New inputs go to the working folder (the first one), never into the seeds.
  # Hangs count as failures; the service's own log lines are dropped.
  if "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -close_fd_mask=2 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t-" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 || true)
    printf '%-20s ok      %s runs in %ss, %s, corpus %s files\n' "$t" "${runs:-?}" "$seconds" "${cov:-cov: ?}" \
      "$(find "$work" -type f | wc -l)"
  else
    printf '%-20s FAILED  (log: %s)\n' "$t" "$log"
    tail -n 40 "$log"
    failed+=("$t")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}; inputs in $build/artifacts"
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s without a finding"
