#!/usr/bin/env bash
# Peak memory of an install and an uninstall that each find a large journal
# beside the uninstall log (a killed install's, to be merged first), at each
# size given: the maximum resident set size of /usr/bin/time -v. Two shapes
# of journal, both sparse files: "hole" is a whole sparse file of that size
# (no journal at all), "entries" a journal whose entries stand around a hole
# of that size. Journals are read as a stream, so the peak stays the same
# from size to size.
#   bench/journal_memory.sh [QORSETUP] [MiB ...]   (defaults: build/bin/qorsetup, 16 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
qorsetup=$(realpath "${1:-build/bin/qorsetup}")
shift || true
sizes=(16 1024)
[ $# -eq 0 ] || sizes=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src"
echo data > "$work/src/a.txt"
printf '[Start]\r\nCopyFile=Files\r\n[Files]\r\na.txt,Z:%s,C:\\Dst\r\n' "${work//\//\\}\\src" > "$work/setup.ini"

peak_kib() {  # command ...: its maximum resident set size in KiB
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

plant() {  # shape, MiB, journal path
    local entry='E\t[QOR_0]\tDeleteFile\t"C:\\Dst\\b.txt"\n'
    case $1 in
        hole) truncate -s "$2M" "$3" ;;
        entries)
            printf "QORJOURNAL\t1\tQOR_0\n$entry" > "$3"
            truncate -s "$(( $(stat -c %s "$3") + $2 * 1024 * 1024 ))" "$3"
            printf "\n$entry" >> "$3" ;;
    esac
}

printf '%-8s %6s %12s %14s\n' shape MiB install_KiB uninstall_KiB
for mib in "${sizes[@]}"; do
    for shape in hole entries; do
        machine="$work/machine-$shape-$mib"
        "$qorsetup" --machine "$machine" install --quiet "$work/setup.ini" >/dev/null
        log="$machine/drive_c/WINDOWS/system32/VGAqorunist.ini"
        plant "$shape" "$mib" "$log.journal"
        install=$(peak_kib "$qorsetup" --machine "$machine" install --quiet "$work/setup.ini")
        plant "$shape" "$mib" "$log.journal"
        uninstall=$(peak_kib "$qorsetup" --machine "$machine" uninstall "C:\\WINDOWS\\system32\\VGAqorunist.ini")
        if [ -e "$log.journal" ]; then echo "the journal was not merged" >&2; exit 1; fi
        printf '%-8s %6s %12s %14s\n' "$shape" "$mib" "$install" "$uninstall"
        rm -rf "$machine"
    done
done
