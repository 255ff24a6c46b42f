#!/usr/bin/env bash
# Installs what is missing, builds, and runs the executable.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
"$build/src/vantle" --version
"$build/src/vantle" --help
