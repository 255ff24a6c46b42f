#!/usr/bin/env bash
# Configures (once) and builds into ${BUILD_DIR:-build}: the targets given as
# arguments, else everything.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_ARGS:-}
fi
# Sources are globbed: a header added since the last build must still reach
# AUTOMOC, which otherwise trusts its timestamp and skips the new header.
rm -f "$build"/src/vantleobjects_autogen/timestamp
targets=()
if (($#)); then
    targets=(--target "$@")
fi
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
