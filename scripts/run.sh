#!/usr/bin/env bash
# Installs what is missing (apt), builds what the sample needs (the
# executable, the maker and the sample), and runs the sample installer
# (build/sample/Sample.app, made from sample/): in a window when a display is
# there, else offscreen under its control script (sample/unattended.qs). It
# installs into build/sample-install; an earlier installation there is
# removed first, through its own maintenance tool when it has one. Ends by
# printing where the product was installed and what is there. Arguments are
# handed to the installer (e.g. --verbose).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build bash "$root/scripts/build.sh" sample
build=$(cd "$build" && pwd -P)

installer=$build/sample/Sample.app/Contents/MacOS/Sample
script=$root/sample/unattended.qs
target=$build/sample-install
tool=$target/SampleMaintenanceTool.app/Contents/MacOS/SampleMaintenanceTool

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && "${QT_QPA_PLATFORM:-}" != offscreen ]]; then
    windowed=1
else
    windowed=0
fi

# An earlier sample installation: its maintenance tool removes what it
# installed; what is left (or a folder without a tool) is deleted, but only
# this one folder of the build, never through a link.
if [[ -L "$target" ]]; then
    echo "$target is a symbolic link; not touching it." >&2
    exit 1
fi
if [[ -e "$target" ]]; then
    if [[ -x "$tool" ]]; then
        echo "Removing the earlier sample installation with its maintenance tool"
        QT_QPA_PLATFORM=offscreen "$tool" --script "$script" ||
            echo "The maintenance tool failed ($?); deleting the folder" >&2
    fi
    if [[ -e "$target" ]]; then
        rm -rf -- "$target"
    fi
fi

status=0
if ((windowed)); then
    "$installer" TargetDir="$target" "$@" || status=$?
else
    QT_QPA_PLATFORM=offscreen "$installer" --script "$script" TargetDir="$target" "$@" || status=$?
fi

echo
if [[ -d "$target" ]]; then
    echo "The sample product is installed in $target:"
    (cd "$target" && find . -mindepth 1 -maxdepth 3 -not -path './*.app/*' | sed 's|^\./|    |' | LC_ALL=C sort)
    if [[ -x "$tool" ]]; then
        echo "Its maintenance tool adds, removes and updates components from $build/sample/repository:"
        echo "    $tool"
    fi
else
    echo "Nothing is installed in $target (the installer exited with $status)."
fi
exit "$status"
