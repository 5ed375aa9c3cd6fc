#!/usr/bin/env bash
# Peak memory of `qorsetup check` on generated scripts of four shapes (one
# line, two-byte lines, a constant in every line, 100 000 sections), as the
# maximum resident set size of /usr/bin/time -v and its ratio to the script's
# size. The target is at most 3x on every shape, at every size: a peak that
# grows with the script no faster than the script does. Each row says PASS or
# MISS against it; the exit status is 1 when any row misses.
#   bench/check_memory.sh [QORSETUP] [MiB ...]   (defaults: build/bin/qorsetup, 10 100 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
qorsetup=${1:-build/bin/qorsetup}
shift || true
sizes=(10 100 1000)
target=3
[ $# -eq 0 ] || sizes=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

generate() {  # shape, bytes, file
    python3 - "$1" "$2" "$3" <<'EOF'
import sys
shape, n, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, 'wb') as f:
    if shape == 'one-line':
        f.write(b'[Start]\r\n' + b'x' * n + b'\r\n')
    elif shape == 'two-byte-lines':
        f.write(b'[Start]\n' + b'a\n' * (n // 2))
    elif shape == 'constant-per-line':
        line = b'file=%Dir%\\file.sys\r\n'
        f.write(b'[Constant]\r\n%Dir%=C:\\Drivers\r\n[Start]\r\n[Files]\r\n' + line * (n // len(line)))
    else:  # sections: 100 000 of them, padded with comment lines to the size
        body = b''.join(b'[S%d]\r\nk=v\r\n' % i for i in range(100000))
        pad = b'; ' + b'p' * 96 + b'\r\n'
        f.write(b'[Start]\r\n' + body + pad * (max(0, n - len(body)) // len(pad)))
EOF
}

printf '%-18s %6s %10s %10s %7s %7s\n' shape MiB script_KiB peak_KiB ratio "target"
missed=0
for mib in "${sizes[@]}"; do
    for shape in one-line two-byte-lines constant-per-line sections; do
        script="$work/$shape.qor"
        generate "$shape" $((mib * 1024 * 1024)) "$script"
        size_kib=$(( $(stat -c %s "$script") / 1024 ))
        # check exits 1 when it reports errors: only the peak matters here.
        /usr/bin/time -v -o "$work/time" "$qorsetup" check "$script" >/dev/null 2>&1 || true
        peak=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time")
        verdict=$(awk -v p="$peak" -v k="$size_kib" -v t="$target" 'BEGIN {print (p <= t * k) ? "PASS" : "MISS"}')
        [ "$verdict" = PASS ] || missed=1
        awk -v s="$shape" -v m="$mib" -v k="$size_kib" -v p="$peak" -v t="$target" -v v="$verdict" \
            'BEGIN {printf "%-18s %6d %10d %10d %6.2fx %5dx %s\n", s, m, k, p, p / k, t, v}'
        rm -f "$script"
    done
done
exit $missed
