#!/usr/bin/env bash
# Builds every libFuzzer target of tests/fuzz with clang in build-fuzz/ and runs each for
# KORVELD_FUZZ_SECONDS seconds (default 15) on a scratch corpus grown from the seeds. A crash,
# a broken invariant, a leak or a hang fails the run and leaves the input that did it in
# build-fuzz/artifacts/. Prints the executions of each target. Without clang it only says so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is not installed; the fuzz targets are not run" >&2
    exit 0
fi
seconds=${KORVELD_FUZZ_SECONDS:-15}
build=build-fuzz

targets=()
for source in tests/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
done
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVELD_FUZZ=ON -DKORVELD_TESTS=OFF -DKORVELD_BENCH=OFF >/dev/null
# The seeds are made with the image packer and the song composer.
cmake --build "$build" -j "$(nproc)" --target pack_image compose_song "${targets[@]}" >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tests/fuzz/make_seeds.sh "$build" "$work/seeds"
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
    unit=${target%_fuzz}
    corpus="$work/corpus/$unit"
    mkdir -p "$corpus"
    if [ -d "$work/seeds/$unit" ]; then
        cp "$work/seeds/$unit"/* "$corpus/"
    fi
    flags=(-max_total_time="$seconds" -timeout=30 -print_final_stats=1
           -artifact_prefix="$build/artifacts/$unit-")
    if [ "$unit" = input_decoder ]; then
        flags+=(-max_len=262144) # the split invariant must hold for inputs of any size
    fi
    log="$work/$unit.log"
    if ! "$build/fuzz/$target" "$corpus" "${flags[@]}" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "fuzz: $target FAILED; the input is in $build/artifacts/" >&2
        exit 1
    fi
    execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
    echo "fuzz: $target: $execs executions in $seconds s" >&2
done
