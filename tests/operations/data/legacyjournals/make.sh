#!/usr/bin/env bash
# Makes the killed runs' journals of the first journal format that the journal
# test replays: each a journal helper built from a revision that writes that
# format (the last is 98bfb55), killed where it pauses, and the folder it left
# packed with tar. The journals name absolute paths: every run lays its files
# under /mnt, a folder of its own bound there in a mount namespace of its own,
# where the test binds its copy again. Run as root:
#
#   unshare --mount --propagation private bash make.sh JOURNAL_HELPER OUTPUT_FOLDER [envelopes]
#
# With "envelopes", it makes the journal of the format in envelopes that
# names what a run left only after its last write to it (the last revision
# that writes it is 71b153d): envelopes-rollback.
set -euo pipefail
helper=$1
out=$(realpath "$2")
cases=${3:-first}
t=/mnt/target
h=/mnt/home

# case NAME STEP...: lays the files, runs the steps, kills the helper at the
# pause that ends them and packs what is left.
run_case() {
    local name=$1
    shift
    local work
    work=$(mktemp -d)
    mount --bind "$work" /mnt
    mkdir -p $t/share $t/etc $h
    printf 'installed\n' >$t/share/file.txt
    printf '<old/>\n' >$t/components.xml
    printf 'conf before\n' >$t/etc/conf
    printf 'export A=1\n' >$h/.profile
    mkfifo /tmp/legacy-journal-input.$$
    "$helper" $t/Tool.dat.journal "$@" pause </tmp/legacy-journal-input.$$ >"$work.log" 2>&1 &
    local pid=$!
    exec 9>/tmp/legacy-journal-input.$$
    until grep -q '^pause 1' "$work.log"; do
        if grep -q '^[a-z]* 0' "$work.log" || ! kill -0 $pid 2>/dev/null; then
            cat "$work.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    kill -9 $pid
    wait $pid || true
    exec 9>&-
    rm -f /tmp/legacy-journal-input.$$
    tar -C /mnt --numeric-owner -czf "$out/$name.tar.gz" .
    umount /mnt
    rm -rf "$work" "$work.log"
}

if [[ $cases == envelopes ]]; then
    # Killed before its end: a file moved aside, new files in the target and
    # the home named as left, a line added to the profile after a copy of it,
    # and a file in the home named as about to be made and made, but never
    # named as left (as a kill between the two left it).
    run_case envelopes-rollback begin aside=$t/share/file.txt create=$t/share/new.txt create=$h/.vrc \
        copy=$h/.profile "append=$h/.profile:export B=2
" name=$h/.unnamed "write=$h/.unnamed:made
"
    exit 0
fi

# A failed update killed before its end: a file moved aside, the record kept
# and rewritten, a new file in the target and one in the home, a line added
# to the profile after a copy of it.
run_case rollback begin keep=$t/components.xml "write=$t/components.xml:<new/>" aside=$t/share/file.txt \
    create=$t/share/new.txt create=$h/.vrc copy=$h/.profile "write=$h/.profile:export A=1
export B=2
"
# Killed after the data file's rename, before the settings' rename.
run_case rollforward begin aside=$t/share/file.txt "write=$t/share/file.txt:the new version" \
    "write=$t/Tool.dat.new:new data" "write=$t/Tool.ini.new:new settings" \
    "commit=$t/Tool.dat.new:$t/Tool.dat:$t/Tool.ini.new>$t/Tool.ini" rename=$t/Tool.dat.new:$t/Tool.dat
# Killed after it was marked succeeded: the copy a step's undo needs stays,
# the copy made for the rollback goes.
run_case succeeded begin copy=$t/etc/conf "write=$t/etc/conf:conf after" copykept=$t/share/file.txt \
    remove=$t/share/file.txt succeeded
# A rollback that could not put an entry back, killed before its end: the
# entry goes back once its name is free, whatever the run's end.
run_case putback begin aside=$t/share/file.txt "write=$t/share/file.txt:the user's" \
    putback=$t/share/file.txt:$t/share/file.txt.tmpUpdate rolledback
