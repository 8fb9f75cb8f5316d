#!/usr/bin/env bash
# Sets up (the packages to build and run, then builds the program alone) and starts korveld
# in this terminal; arguments go to korveld.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
exec "$top/build/korveld" "$@"
