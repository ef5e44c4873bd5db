#!/usr/bin/env bash
# Builds zeltran and zeltran32 (and the tests) in build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DZELTRAN_BUILD32=ON "$@" >/dev/null
cmake --build "$root/build" -j "$jobs"
