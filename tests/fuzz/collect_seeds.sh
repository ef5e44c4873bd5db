#!/bin/sh
# Collects the seed task files into a folder: collect_seeds.sh DIR
# Every example, every fixture task file of the tests, the fuzz folder's own
# seeds and, when the shared folder is beside the repository, its real
# titration data.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
dir="$1"
mkdir -p "$dir"
n=0
for f in "$root"/examples/*.dat "$root"/tests/*/fixtures/*.dat "$here"/seeds/*.dat \
         "$root"/../shared/realdata/*.dat; do
  [ -f "$f" ] || continue
  # Folder and name keep seeds of the same name apart.
  parent="$(basename "$(dirname "$f")")"
  cp "$f" "$dir/${parent}_$(basename "$f")"
  n=$((n + 1))
done
echo "$n seeds in $dir"
