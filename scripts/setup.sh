#!/usr/bin/env bash
# Installs the Debian packages of packages.txt that are missing (as root, or through sudo;
# without either it names them and ends with status 69), then configures and builds.
#   scripts/setup.sh         the [build] packages; builds only the program, in build/
#   scripts/setup.sh test    the [build] and [test] packages; builds the program, the tests
#                            and the benchmarks, in build/ (build-sanitize/ with
#                            KORVELD_SANITIZE=1)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
what=${1:-build}

# The package names of the sections wanted: lines before any [section] count as [build];
# other sections ([bench]: what bench/many_hosts.sh needs) are never installed here.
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
    if [ "$section" = build ] || { [ "$section" = test ] && [ "$what" = test ]; }; then
        wanted+=("$line")
    fi
done < packages.txt
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            # EX_UNAVAILABLE: nothing here can install them.
            echo "scripts/setup.sh: missing Debian packages: ${missing[*]}; install them as root" \
                 "(apt-get install ${missing[*]}) or run this script as root" >&2
            exit 69
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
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
