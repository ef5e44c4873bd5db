#!/usr/bin/env bash
# Runs the 32-bit deliverable on every example task: it must end normally with
# its own banner and stop line, and its report must have the lines of the
# kept 64-bit report (printed values may differ in their last digits).
set -u
binary="$1"
examples="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
for task in "$examples"/*.dat; do
  name="$(basename "$task" .dat)"
  (cd "$work" && "$binary" "$task" "$name.txt" >"$name.out" 2>"$name.err")
  status=$?
  if [ "$status" -ne 0 ]; then echo "$name: exit status $status"; failures=$((failures + 1)); continue; fi
  if [ "$(cat "$work/$name.err")" != "STOP calculations with ZELTRAN statement executed" ]; then
    echo "$name: stop line '$(cat "$work/$name.err")'"; failures=$((failures + 1))
  fi
  if [ "$(head -1 "$work/$name.out")" != " ZELTRAN, UPDATE 5.31, 06/24/2021 (32-bit console build)" ]; then
    echo "$name: banner '$(head -1 "$work/$name.out")'"; failures=$((failures + 1))
  fi
  kept="$examples/$name.report.txt"
  if [ -f "$kept" ] && [ "$(wc -l <"$kept")" != "$(wc -l <"$work/$name.txt")" ]; then
    echo "$name: $(wc -l <"$work/$name.txt") lines against $(wc -l <"$kept") kept"; failures=$((failures + 1))
  fi
done
echo "$failures failures"
[ "$failures" -eq 0 ]
