#!/usr/bin/env bash
# Installs the Debian packages that are missing for the given purpose
# (build, test, bench, fuzz); runs apt-get update once, only when it must.
set -euo pipefail

build=(build-essential cmake pkg-config libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev
       libssl-dev libre2-dev zlib1g-dev libbrotli-dev ca-certificates)
test=(libgtest-dev nodejs chromium fonts-wqy-microhei clang-14 libclang-rt-14-dev)
bench=(wrk nginx-light golang-go)
fuzz=(clang-14 libclang-rt-14-dev)

want=("${build[@]}")
for purpose in "$@"; do
  case "$purpose" in
    build) ;;
    test) want+=("${test[@]}") ;;
    bench) want+=("${test[@]}" "${bench[@]}") ;;
    fuzz) want+=("${fuzz[@]}") ;;
    *) echo "unknown purpose: $purpose" >&2; exit 2 ;;
  esac
done
# npm comes with Node.js from some sources; Debian ships it as its own package.
if [[ " ${want[*]} " == *" nodejs "* ]] && ! command -v npm >/dev/null 2>&1; then
  want+=(npm)
fi

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    # A package may be satisfied by another one that provides it.
    if ! dpkg-query -W -f='${Provides}\n' 2>/dev/null | tr ',' '\n' | sed 's/ (.*//; s/^ *//' | grep -qx "$p"; then
      missing+=("$p")
    fi
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
