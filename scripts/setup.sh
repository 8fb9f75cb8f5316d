#!/usr/bin/env bash
# Installs the Debian packages of packages.txt that are missing, then configures and builds.
#   scripts/setup.sh         the [build] packages; builds only the program, in build/
#   scripts/setup.sh test    the [build] and [test] packages; builds the program, the tests
#                            and the benchmarks, in build/ (build-sanitize/ with
#                            KORVELD_SANITIZE=1)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
what=${1:-build}

# The package names of the sections wanted: lines before any [section] count as [build].
wanted=()
section=build
while read -r line; do
    line=${line%%#*}
    line=${line//[[:space:]]/}
    [ -z "$line" ] && continue
    if [[ $line == \[*\] ]]; then
        section=${line:1:-1}
        continue
    fi
    if [ "$section" = build ] || [ "$what" = test ]; then
        wanted+=("$line")
    fi
done < packages.txt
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
target=()
if [ "$what" = test ]; then
    flags+=(-DKORVELD_TESTS=ON -DKORVELD_BENCH=ON)
    if [ "${KORVELD_SANITIZE:-0}" = 1 ]; then
        build=build-sanitize
        flags+=(-DKORVELD_SANITIZE=ON -DKORVELD_BENCH=OFF)
    fi
else
    flags+=(-DKORVELD_TESTS=OFF -DKORVELD_BENCH=OFF)
    target=(--target korveld)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" "${target[@]}" >&2
