#!/usr/bin/env bash
# Plants each fault of the catalogue in tests/mutants/ into the tree, one at a
# time, builds, runs the tests that must notice it, and takes it out again;
# then prints which faults were caught and the catch rate. Slow, so not part
# of CI: run it before calling a change of a guarded area done.
#
#   scripts/mutate.sh [--full] [NAME...]
#
# A fault is a unified diff (tests/mutants/NAME.patch, applied with
# `patch -p1 --fuzz=3`) after header lines that patch passes over:
#   Fault: what the slip is, in a line
#   Catch: the ctest regex of the tests that must fail (-R)
# --full runs the whole fast suite for every fault instead of its tests.
# NAME picks faults by file name (without .patch); default: all of them.
# The build is incremental, in build-mutate/ (QOR_MUTATE_BUILD to move it).
# The tree must be clean: the script restores every file a fault touched,
# however it ends. Exit status: 0 when every fault was caught, 1 otherwise,
# 2 when it could not start.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
catalogue="$root/tests/mutants"
build="${QOR_MUTATE_BUILD:-$root/build-mutate}"
jobs="${QOR_MUTATE_JOBS:-6}"
full=0
names=()
for arg in "$@"; do
    case "$arg" in
        --full) full=1 ;;
        -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "mutate.sh: unknown option $arg" >&2; exit 2 ;;
        *) names+=("$arg") ;;
    esac
done

cd "$root" || exit 2
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "mutate.sh: the tree has uncommitted changes; commit or stash them first" >&2
    exit 2
fi

# The files the fault now planted touches, for the restore.
touched=()
restore() {
    if [ ${#touched[@]} -gt 0 ]; then
        git checkout -q -- "${touched[@]}" 2>/dev/null
        touched=()
    fi
}
trap 'restore' EXIT
trap 'restore; echo "mutate.sh: stopped" >&2; exit 130' INT TERM HUP

if [ ${#names[@]} -eq 0 ]; then
    patches=("$catalogue"/*.patch)
else
    patches=()
    for n in "${names[@]}"; do patches+=("$catalogue/${n%.patch}.patch"); done
fi

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 2
fi
if ! cmake --build "$build" -j"$jobs" >/dev/null; then
    echo "mutate.sh: the unchanged tree does not build in $build" >&2
    exit 2
fi

caught=0 missed=0 other=0
results=()
for p in "${patches[@]}"; do
    name=$(basename "$p" .patch)
    if [ ! -f "$p" ]; then
        results+=("absent   $name"); other=$((other + 1)); continue
    fi
    regex=$(sed -n 's/^Catch: *//p' "$p" | head -n 1)
    fault=$(sed -n 's/^Fault: *//p' "$p" | head -n 1)
    if [ -z "$regex" ] && [ $full -eq 0 ]; then
        results+=("no Catch $name"); other=$((other + 1)); continue
    fi
    mapfile -t touched < <(sed -n 's,^+++ b/\([^[:space:]]*\).*,\1,p' "$p")
    if ! patch -p1 --fuzz=3 -s --no-backup-if-mismatch -r - <"$p" >/dev/null 2>&1; then
        restore
        results+=("stale    $name (does not apply any more)"); other=$((other + 1)); continue
    fi
    if ! cmake --build "$build" -j"$jobs" >/dev/null 2>&1; then
        restore
        results+=("no build $name (the fault does not compile)"); other=$((other + 1)); continue
    fi
    if [ $full -eq 1 ]; then
        select_args=(-LE Slow)
    else
        select_args=(-R "$regex")
    fi
    out=$(ctest --test-dir "$build" -j"$jobs" --timeout 300 "${select_args[@]}" 2>&1)
    status=$?
    restore
    if echo "$out" | grep -q 'No tests were found'; then
        results+=("no tests $name ($regex matches none)"); other=$((other + 1))
    elif [ $status -ne 0 ]; then
        # The first tests that failed, to show what guards the fault.
        by=$(echo "$out" | sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (.*/\1/p' | head -n 3 | paste -sd ' ' -)
        results+=("caught   $name${by:+ (by $by)}"); caught=$((caught + 1))
    else
        results+=("MISSED   $name: $fault"); missed=$((missed + 1))
    fi
    echo "${results[-1]}"
done

# Put the build back to the tree as it is.
cmake --build "$build" -j"$jobs" >/dev/null 2>&1

total=$((caught + missed + other))
echo
echo "caught $caught of $total faults ($(( total ? 100 * caught / total : 0 ))%); missed $missed; not run $other"
[ $caught -eq $total ] && [ $total -gt 0 ]
