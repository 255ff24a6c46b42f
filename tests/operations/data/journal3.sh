#!/usr/bin/env bash
# Makes journal3.bin, the journal that the journal test reads as the format
# before the envelopes' head checksum: a journal helper built from a revision
# that writes that format runs these steps and ends without its end, so that
# the journal stays as a run killed at that point leaves it.
#
#   bash journal3.sh JOURNAL_HELPER OUTPUT_FILE
set -euo pipefail
helper=$1
out=$(realpath "$2")
d=/tmp/vantle-journal3
rm -rf "$d"
mkdir -p "$d/share" "$d/etc"
printf 'installed\n' >"$d/share/file.txt"
printf 'record 1\n' >"$d/components.xml"
printf 'conf before\n' >"$d/etc/conf"
"$helper" "$d/Tool.dat.journal" begin "aside=$d/share/file.txt" "keep=$d/components.xml" \
    "create=$d/share/new.txt" "copy=$d/etc/conf" succeeded
cp "$d/Tool.dat.journal" "$out"
rm -rf "$d"
