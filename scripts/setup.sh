#!/usr/bin/env bash
# Installs the Debian packages of packages.txt that are missing, then configures and
# builds korveld in build/ (or build-sanitize/ with KORVELD_SANITIZE=1).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' packages.txt)
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

build=build
flags=()
if [ "${KORVELD_SANITIZE:-0}" = 1 ]; then
    build=build-sanitize
    flags+=(-DKORVELD_SANITIZE=ON -DKORVELD_BENCH=OFF)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" >&2
