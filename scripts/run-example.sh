#!/usr/bin/env bash
# Builds everything and runs zeltran on the bundled example task; the report
# is written to build/example-report.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
task="$root/examples/diprotic_ligand.dat"
[ -f "$task" ] || task="$root/examples/control-cards.dat"
"$root/build/zeltran" "$task" "$root/build/example-report.txt"
echo "report written to build/example-report.txt"
