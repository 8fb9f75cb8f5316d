#!/usr/bin/env bash
# Sets up (packages, build) and starts korveld in this terminal; arguments go to korveld.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
exec "$top/build/korveld" "$@"
