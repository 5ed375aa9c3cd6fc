#!/usr/bin/env bash
# Speed and peak memory of `qorsetup reg import` and `reg export` on
# generated .reg files at 1x, 10x and 100x sizes, each on a fresh machine:
# MB/s (10^6 bytes of the file a second) and the maximum resident set size
# of /usr/bin/time -v. The targets: import at least 10 MB/s, and peak memory
# independent of the file's size past a few MiB (both read and write as
# streams).
#   bench/reg_import.sh [QORSETUP] [MB ...]   (defaults: build/bin/qorsetup, 1 10 100)
# The file's shape: keys of five values each (two strings, a DWORD, 16 bytes
# of binary, a default value), 45 bytes an entry, like an export of a
# driver's keys; more bytes an entry (longer texts) import faster.
set -euo pipefail
cd "$(dirname "$0")/.."
qorsetup=$(realpath "${1:-build/bin/qorsetup}")
shift || true
sizes=(1 10 100)
[ $# -eq 0 ] || sizes=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

generate() {  # bytes, file
    python3 - "$1" "$2" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
with open(path, 'wb') as f:
    f.write(b'REGEDIT4\r\n\r\n')
    size, i = 12, 0
    while size < n:
        block = (b'[HKEY_LOCAL_MACHINE\\Software\\Bench\\Group%d\\Key%d]\r\n' % (i // 100, i) +
                 b'"Name"="Driver number %d with a text"\r\n' % i +
                 b'"Version"=dword:%08x\r\n' % i +
                 b'"Data"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10\r\n' +
                 b'@="default value of key %d"\r\n' % i +
                 b'"Path"="C:\\\\WINDOWS\\\\system32\\\\drivers\\\\qor%d.sys"\r\n\r\n' % i)
        f.write(block)
        size += len(block)
        i += 1
PY
}

measure() {  # what, file for standard output, command...
    local what=$1 out=$2
    shift 2
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$out"
    read -r seconds peak <"$work/time"
    echo "$what $seconds $peak"
}

printf '%-7s %6s %9s %8s %10s\n' what MB seconds MB/s peak_KiB
for mb in "${sizes[@]}"; do
    file="$work/in.reg"
    generate $((mb * 1000000)) "$file"
    bytes=$(stat -c %s "$file")
    export QOR_PREFIX="$work/machine"
    rm -rf "$QOR_PREFIX"
    "$qorsetup" machine init >/dev/null
    for step in import export; do
        if [ $step = import ]; then
            line=$(measure import /dev/null "$qorsetup" reg import "$file")
        else
            line=$(measure export "$work/out.reg" "$qorsetup" reg export)
        fi
        read -r what seconds peak <<<"$line"
        awk -v w="$what" -v b="$bytes" -v s="$seconds" -v p="$peak" \
            'BEGIN {printf "%-7s %6.0f %9.2f %8.1f %10d\n", w, b / 1e6, s, b / 1e6 / (s > 0 ? s : 0.01), p}'
    done
    rm -f "$file" "$work/out.reg"
done
