#!/usr/bin/env bash
# Builds and runs every benchmark (bench/bench_*.cpp), then prints each one's
# ratios (and growths) together. Arguments are handed to every benchmark
# (e.g. a round count). Benchmarks are never run by CTest or CI: they take
# minutes and measure the machine as much as the code. They measure the build
# users get (RelWithDebInfo, Q_ASSERT compiled out), in a build folder of its
# own: the tests' build checks every assert.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
BUILD_DIR=$build VANTLE_ASSERTS=OFF bash "$root/scripts/build.sh"
status=0
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
for source in "$root"/bench/bench_*.cpp; do
    name=$(basename "$source" .cpp)
    echo "== $name"
    output=$(mktemp)
    if ! "$build/bench/$name" "$@" | tee "$output"; then
        echo "$name failed" >&2
        echo "$name: failed" >> "$summary"
        status=1
    fi
    grep -iE 'ratio|growth' "$output" | grep -v '^  round' | sed "s/^ */$name: /" >> "$summary" || true
    rm -f "$output"
done
echo "== ratios"
cat "$summary"
exit $status
