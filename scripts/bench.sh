#!/usr/bin/env bash
# Builds and runs every benchmark (bench/bench_*.cpp); each prints its ratio on
# its last line. Arguments are handed to every benchmark (e.g. a round count).
# Benchmarks are never run by CTest or CI: they take minutes and measure the
# machine as much as the code.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build bash "$root/scripts/build.sh"
status=0
for source in "$root"/bench/bench_*.cpp; do
    name=$(basename "$source" .cpp)
    echo "== $name"
    if ! "$build/bench/$name" "$@"; then
        echo "$name failed" >&2
        status=1
    fi
done
exit $status
