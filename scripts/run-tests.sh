#!/usr/bin/env bash
# Builds and runs every test against the build folder given as $1, in steps:
#   layout   includes between the source folders go one way
#   page     the settings page's pure rules under `node --test`, with the
#            table of cases they share with the service's unit tests
#   release  the service (-O3), in $1
#   asan/    AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer:
#            the unit and integration tests, and each fuzz target once over
#            its corpus
#   tsan/    ThreadSanitizer: the unit tests of the folders whose code threads
#            share (cmake/sanitizers.cmake names them)
#   bench    the benchmarks compile (they run only in `make bench`)
#   tests    the release suite: the integration tests against the release
#            service, then the browser tests
# Each test is built once, in asan/: the integration tests built there run
# a second time against the release service (entries "release.*"). With
# MELVO_SANITIZERS=0 (a quick local run, `make check`) every test is built
# and run in $1 instead.
# MELVO_FUZZ=0 leaves the corpora out. Any sanitizer report fails the run; the
# release suite runs last, so the closing summary is its own, followed by the
# time each step took. ASAN_BUILD and TSAN_BUILD name other folders for the
# sanitizer trees, SANITIZE_CXX another compiler (clang++-14 by default: it
# builds the instrumented tests in about half the time of g++).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$PWD/$build"
asan_build=${ASAN_BUILD:-$build/asan}
tsan_build=${TSAN_BUILD:-$build/tsan}
sanitize_cxx=${SANITIZE_CXX:-clang++-14}
sanitizers=${MELVO_SANITIZERS:-1}
fuzz=${MELVO_FUZZ:-1}
jobs=$(nproc)
failed=()
steps=()
started=$SECONDS

# Sets `cpu` to the processor seconds used so far by the commands this script
# ran: on a shared machine they say more about a step's cost than the time it
# took. (`times` must run in this shell, not in a subshell of its own.)
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
cpu_used() {
  times >"$cpu_file"
  cpu=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, t, "m"); n += t[1] * 60 + t[2] } printf "%d", n }' \
    "$cpu_file")
}

# Runs one step under a header and notes how long it took, the processor time
# it used and how it ended.
step() {
  local name=$1 title=$2
  shift 2
  printf '\n==== %s (at %ds) ====\n' "$title" "$((SECONDS - started))"
  local begin=$SECONDS cpu_before status=ok
  cpu_used
  cpu_before=$cpu
  "$@" || { status=FAILED; failed+=("$name"); }
  cpu_used
  steps+=("$(printf '%-8s %6d %6d  %s' "$name" "$((SECONDS - begin))" "$((cpu - cpu_before))" "$status")")
}

# The service started by the integration tests writes its sanitizer reports to
# files (cmake/sanitizers.cmake); any file there fails the run, even when the
# test that started the service passed.
sanitizer_reports() {
  local dir=$1
  compgen -G "$dir/*" >/dev/null || return 0
  echo "Sanitizer reports of the service:"
  for f in "$dir"/*; do
    echo "--- $f"
    cat "$f"
  done
  return 1
}

release_build() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMELVO_BENCH=ON >/dev/null || return 1
  if [[ $sanitizers != 0 ]]; then
    cmake --build "$build" -j "$jobs" --target melvo
  else
    cmake --build "$build" -j "$jobs"
  fi
}

sanitized_tests() {
  local dir=$asan_build
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$sanitize_cxx" \
    -DMELVO_SANITIZE=address,undefined -DMELVO_RELEASE_BINARY="$build/melvo" >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" || return 1
  rm -rf "$dir/sanitizer-reports" && mkdir -p "$dir/sanitizer-reports"
  local status=0 tests='unit_|integration\.'
  [[ $fuzz != 0 ]] && tests+='|fuzz_'
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 -R "^($tests)") || status=1
  sanitizer_reports "$dir/sanitizer-reports" || status=1
  return $status
}

thread_tests() {
  local dir=$tsan_build
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$sanitize_cxx" \
    -DMELVO_SANITIZE=thread >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" --target tsan_unit || return 1
  (cd "$dir" && ctest --output-on-failure --timeout 600 -R '^tsan_unit$')
}

# The benchmarks build against the same headers: compiling them here keeps a
# change from breaking them unseen.
bench_build() {
  cmake --build "$build" -j "$jobs" --target model_client_bench service_bench >/dev/null
}

release_tests() {
  if [[ $sanitizers == 0 ]]; then
    (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)
    return
  fi
  # The tests were built in asan/ (their entries here have no executable).
  local status=0
  (cd "$asan_build" && ctest --output-on-failure -j "$jobs" --timeout 600 -R '^release\.') || status=1
  (cd "$build" && ctest --output-on-failure --timeout 600 -R '^browser$') || status=1
  return $status
}

step layout "Layout: includes between the source folders go one way" bash "$root/scripts/check-layout.sh"
step page "Settings page rules: node --test" node --test "$root/backend/tests/settings_page/"
step release "Release build: the service" release_build
if [[ $sanitizers != 0 ]]; then
  step asan "AddressSanitizer + UndefinedBehaviorSanitizer: unit, integration and fuzz corpora" sanitized_tests
  step tsan "ThreadSanitizer: unit tests of http, outbound and chat_api" thread_tests
fi
step bench "Benchmarks compile" bench_build
if ((${#failed[@]})); then
  echo "Failed before the release suite: ${failed[*]} (the run fails whatever the suite gives)"
fi
step tests "Tests" release_tests

printf '\n==== Time per step ====\n'
printf '%-8s %6s %6s\n' step seconds cpu
printf '%s\n' "${steps[@]}"
cpu_used
printf '%-8s %6d %6d  load average %s\n' total "$((SECONDS - started))" "$cpu" "$(cut -d' ' -f1-3 /proc/loadavg)"
((${#failed[@]} == 0))
