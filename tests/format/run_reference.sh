#!/bin/sh
# Runs the differential reference of the formatted-record engine on a probe:
#   run_reference.sh REFERENCE-DIR write|write32|read PROBE
# The reference folder is read-only: it is copied to a temporary folder,
# its gfortran programs are built there, and compare.py runs there.
set -eu
ref=$1
mode=$2
probe=$3
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
cp -R "$ref" "$tmp/ref"
chmod -R u+w "$tmp/ref"
cd "$tmp/ref"
make -s >/dev/null
case $mode in
  write) python3 compare.py "$probe" ;;
  write32) python3 compare.py --spec32 "$probe" ;;
  read)
    python3 compare.py --read --max-show 1000000 "$probe --read" >compare.out || true
    head -n 1 compare.out
    python3 "$here/check_read_reference.py" compare.out read_cases.txt "$here/read_reference_allowed.txt"
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
