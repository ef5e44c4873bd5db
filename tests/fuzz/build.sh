#!/bin/sh
# Builds the instrumented fuzz driver: build.sh [BUILD_DIR]
# (default: build-fuzz at the repository root).  Needs the Debian package
# afl++ (afl-clang-fast++, with clang).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
dir="${1:-$root/build-fuzz}"
cxx="$(command -v afl-clang-fast++ || true)"
if [ -z "$cxx" ]; then
  echo "build.sh: afl-clang-fast++ not found (apt-get install afl++)" >&2
  exit 1
fi
# The sanitizers come from the project's own option; the fuzzer's are off.
unset AFL_USE_ASAN AFL_USE_UBSAN
AFL_QUIET=1 cmake -S "$here" -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
AFL_QUIET=1 cmake --build "$dir" --target zeltran_fuzz_driver -j "${FUZZ_JOBS:-2}"
echo "$dir/zeltran_fuzz_driver"
