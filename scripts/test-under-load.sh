#!/usr/bin/env bash
# Runs the whole suite N times in a row, as scripts/test.sh does, beside a CPU
# load of one busy process per core, and says which test programs failed in
# which round. After each round it looks for what the round left behind: a
# process, a mount, a user, a sudo rule, a temporary folder.
#
#   bash scripts/test-under-load.sh N [ctest arguments, e.g. -R app.elevatedfaults]
#
# Each round's whole output goes to build/test-under-load/round-K.log, and
# what test programs left for their runner (tests/support/testrunner.cpp) to
# undo or name to round-K.left. Entries that came in the temporary folder
# during a round are listed too, though another program may have made them.
# The busy processes end with the script, also on Ctrl-C or a failure. Exits
# 0 only when every round passed and nothing was left behind.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ $# -lt 1 || ! "$1" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: bash scripts/test-under-load.sh N [ctest arguments]" >&2
    exit 2
fi
rounds=$1
shift
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/deps.sh"
BUILD_DIR=$build bash "$root/scripts/build.sh"
build=$(cd "$build" && pwd -P)
logs=$build/test-under-load
mkdir -p "$logs"

load=()
stop_load() {
    local pid
    for pid in "${load[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${load[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    load=()
}
state=
finish() {
    stop_load
    [[ -z "$state" ]] || rm -rf -- "$state"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Every process that the suite starts carries this in its environment, unless
# a test clears it (sudo does).
marker=VANTLE_TEST_UNDER_LOAD=$$-$(date +%s%N)
export "${marker?}"
export QT_QPA_PLATFORM=offscreen
tmp=${TMPDIR:-/tmp}

# Every process as its id and start time (field 22 of its stat, after the
# command name, which may hold blanks).
processes() {
    local file line fields
    for file in /proc/[0-9]*/stat; do
        # A process may end between the listing and the read.
        { read -r line < "$file"; } 2>/dev/null || continue
        read -ra fields <<< "${line##*) }"
        echo "${line%% *} ${fields[19]}"
    done | sort
}
# Each mount point with its source.
mounts() { sed -E 's/^([^ ]+ ){4}([^ ]+) .* - [^ ]+ ([^ ]+) .*$/\2 \3/' /proc/self/mountinfo | sort; }
users() { cut -d: -f1 /etc/passwd | sort; }
rules() { find /etc/sudoers.d -mindepth 1 -maxdepth 1 -name 'vantle-*' | sort; }
tmp_entries() { find "$tmp" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
alive() { kill -0 "$1" 2>/dev/null || [[ -d /proc/$1 ]]; }

# Whether the process was started by this run: it carries the marker. What
# sudo starts loses it; the runner of the test program that started it ends
# it and says so in the round's .left file.
ours() {
    { tr '\0' '\n' < "/proc/$1/environ"; } 2>/dev/null | grep -qxF "$marker"
}

# What the round left: prints one line each, answers false when there is any.
left_behind() {
    local before_processes=$1 before_mounts=$2 before_users=$3 before_rules=$4 left=0 pid start line name now
    now=$(mktemp)
    processes > "$now"
    # Processes that started during the round and still run.
    while read -r pid start; do
        [[ "$pid" == "$$" || "$pid" == "$BASHPID" ]] && continue
        if ours "$pid"; then
            line=$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | cut -c1-200)
            echo "  process $pid still runs: $line"
            left=1
        fi
    done < <(comm -13 "$before_processes" "$now")
    rm -f -- "$now"
    # Mounts that came during the round: the suite's small disks are named
    # "vantle-test-<pid>"; others are only listed.
    while read -r line; do
        if [[ "$line" == *" vantle-test-"* ]]; then
            echo "  mounted still: $line"
            left=1
        else
            echo "  (a new mount, not the suite's: $line)"
        fi
    done < <(comm -13 "$before_mounts" <(mounts))
    # Test users are named after their test process ("vantlet<pid>"); one
    # whose process has ended was left behind.
    while read -r name; do
        if [[ "$name" =~ ^vantlet([0-9]+)$ ]] && alive "${BASH_REMATCH[1]}"; then
            continue
        fi
        echo "  user still there: $name"
        left=1
    done < <(comm -13 "$before_users" <(users))
    # Sudo rules are named after their test process too.
    while read -r line; do
        if [[ "$line" =~ -([0-9]+)$ ]] && alive "${BASH_REMATCH[1]}"; then
            continue
        fi
        echo "  sudo rule still there: $line"
        left=1
    done < <(comm -13 "$before_rules" <(rules))
    return $left
}

for ((i = 0; i < $(nproc); i++)); do
    (while :; do :; done) &
    load+=($!)
done
echo "A load of ${#load[@]} busy processes runs beside the suite."

status=0
summary=()
state=$(mktemp -d)
for ((round = 1; round <= rounds; round++)); do
    processes > "$state/processes"
    mounts > "$state/mounts"
    users > "$state/users"
    rules > "$state/rules"
    tmp_entries > "$state/tmp"
    log=$logs/round-$round.log
    echo "== round $round of $rounds (log: $log)"
    started=$(date +%s)
    runner_log=$logs/round-$round.left
    rm -f -- "$runner_log"
    if (cd "$build" && VANTLE_TEST_RUNNER_LOG=$runner_log \
        ctest --output-on-failure --parallel "$(nproc)" "$@") > "$log" 2>&1; then
        failed=
    else
        status=1
        failed=$(sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(.*\)$/\1/p' "$log" | sort -u | tr '\n' ' ')
        [[ -n "$failed" ]] || failed="(ctest failed; see the log)"
    fi
    tail -n 3 "$log" | sed 's/^/  /'
    echo "  took $(($(date +%s) - started)) s"
    leftovers=$(left_behind "$state/processes" "$state/mounts" "$state/users" "$state/rules") || {
        status=1
        failed+="${failed:+; }left things behind"
    }
    [[ -n "$leftovers" ]] && echo "$leftovers"
    # What a test program's own clean-up missed and its runner undid.
    if [[ -s "$runner_log" ]]; then
        status=1
        failed+="${failed:+; }left things for the test runner to undo"
        sed 's/^/  /' "$runner_log"
    fi
    while read -r line; do
        echo "  (new in $tmp during the round, this run's or another program's: $line)"
    done < <(comm -13 "$state/tmp" <(tmp_entries))
    summary+=("round $round: ${failed:-passed}")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
