#!/usr/bin/env bash
# Sets up (the build and test packages, the whole build) and runs the whole test suite
# through ctest, first in the normal build, then in the address/undefined-behaviour
# sanitizer build, then runs each fuzz target for a short while (KORVELD_SKIP_FUZZ=1 leaves
# that out).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"
"$top/scripts/setup.sh" test
ctest --test-dir build --output-on-failure -j "$(nproc)"
if [ "${KORVELD_SKIP_SANITIZE:-0}" != 1 ]; then
    KORVELD_SANITIZE=1 "$top/scripts/setup.sh" test
    ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
fi
if [ "${KORVELD_SKIP_FUZZ:-0}" != 1 ]; then
    "$top/scripts/fuzz.sh"
fi
