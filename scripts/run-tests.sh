#!/usr/bin/env bash
# Runs every test of the build folder given as $1 (unit, integration, browser),
# after three extra checks, each in its own folder under $1:
#   asan/  the unit and integration tests built with AddressSanitizer (leaks
#          included) and UndefinedBehaviorSanitizer
#   tsan/  the HTTP client, model client and rate limiter tests under
#          ThreadSanitizer
#   fuzz/  every fuzz target run once over its corpus
# Any sanitizer report fails the run. The release suite runs last, so the
# closing summary is its own. MELVO_SANITIZERS=0 or MELVO_FUZZ=0 leave the
# extra checks out of a quick local run; ASAN_BUILD, TSAN_BUILD and FUZZ_BUILD
# name other folders for them, SANITIZE_CXX another compiler (clang++-14 by
# default: it builds the instrumented tests in about half the time of g++).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$PWD/$build"
asan_build=${ASAN_BUILD:-$build/asan}
tsan_build=${TSAN_BUILD:-$build/tsan}
fuzz_build=${FUZZ_BUILD:-$build/fuzz}
sanitize_cxx=${SANITIZE_CXX:-clang++-14}
jobs=$(nproc)
failed=()

# Each header says how long the run has taken so far, to show what each step costs.
section() { printf '\n==== %s (at %ds) ====\n' "$1" "$SECONDS"; }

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

sanitized_tests() {
  local dir=$asan_build
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$sanitize_cxx" \
    -DMELVO_SANITIZE=address,undefined >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" || return 1
  rm -rf "$dir/sanitizer-reports" && mkdir -p "$dir/sanitizer-reports"
  local status=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 -R '^(unit_|integration\.)') || status=1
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

section "Layout: includes between the source folders go one way"
bash "$root/scripts/check-layout.sh" || failed+=("layout")

if [[ "${MELVO_SANITIZERS:-1}" != 0 ]]; then
  section "AddressSanitizer + UndefinedBehaviorSanitizer: unit and integration tests"
  sanitized_tests || failed+=("asan+ubsan")
  section "ThreadSanitizer: HTTP client, model client and rate limiter tests"
  thread_tests || failed+=("tsan")
fi

if [[ "${MELVO_FUZZ:-1}" != 0 ]]; then
  section "Fuzz targets over their corpora"
  FUZZ_BUILD="$fuzz_build" JOBS="$jobs" bash "$root/fuzz/run.sh" --regress || failed+=("fuzz")
fi

# The benchmarks are only run by `make bench`, but they build against the same
# headers: compiling them here keeps a change from breaking them unseen.
section "Benchmarks compile"
{ cmake -S "$root" -B "$build" -DMELVO_BENCH=ON >/dev/null &&
  cmake --build "$build" -j "$jobs" --target model_client_bench service_bench >/dev/null; } || failed+=("bench build")

if ((${#failed[@]})); then
  echo "Failed before the release suite: ${failed[*]} (the run fails whatever the suite gives)"
fi

section "Tests"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600) || failed+=("tests")
((${#failed[@]} == 0))
