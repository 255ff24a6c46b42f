#!/usr/bin/env bash
# Configures (once) and builds into ${BUILD_DIR:-build}: the targets given as
# arguments, else everything. The build checks every Q_ASSERT unless
# VANTLE_ASSERTS=OFF (the build users get, which the benchmarks measure).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
asserts=${VANTLE_ASSERTS:-ON}
if [[ ! -f "$build/build.ninja" ]] ||
    ! grep -qx "VANTLE_ASSERTS:BOOL=$asserts" "$build/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
        -DVANTLE_ASSERTS="$asserts" ${CMAKE_ARGS:-}
fi
# Sources are globbed: a header added since the last build must still reach
# AUTOMOC, which otherwise trusts its timestamp and skips the new header.
rm -f "$build"/src/vantleobjects_autogen/timestamp
targets=()
if (($#)); then
    targets=(--target "$@")
fi
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
