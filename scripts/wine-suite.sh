#!/usr/bin/env bash
# Runs the Windows test programs on fresh Wine machines; called by
# scripts/test-windows.sh inside xvfb-run, with QOR_RESULTS naming the folder
# for the results. Arguments go to both test programs.
#
# First a 32-bit Wine machine: both programs, then the behaviour tests that
# asked for another 32-bit system again, with Wine answering as that system.
# Then a 64-bit Wine machine, where the 32-bit DLL runs under WoW64: the
# backend tests, and the behaviour tests that asked for a 64-bit system.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
source scripts/windows-common.sh
trap qor_drop_wine_machine EXIT

status=0
run() {  # run PROGRAM RESULT-NAME ARGS...
  local program="$1" name="$2"
  shift 2
  timeout 1800 wine "C:\\qortest-bin\\$program.exe" --gtest_output="xml:C:\\qortest-bin\\$name.xml" "$@" ||
    status=1
  cp "$name.xml" "$QOR_RESULTS/" 2>/dev/null || status=1
}

# The behaviour tests of the first run that were skipped only because they
# asked for the system NAME (and, with a second argument, for 64 bits), as a
# --gtest_filter value; empty when there are none.
skipped_for() {  # skipped_for NAME [64]
  local tail='"'
  [ -n "${2:-}" ] && tail=', Is64Bit=1"'
  awk -v name="$1" -v tail="$tail" '
    /<testcase / { match($0, /name="[^"]*"/); n = substr($0, RSTART + 6, RLENGTH - 7)
                   match($0, /classname="[^"]*"/); c = substr($0, RSTART + 11, RLENGTH - 12) }
    /<skipped / && index($0, "needs an emulated machine: OS=" name " (this machine is ") &&
                   $0 ~ ("this machine is [A-Za-z0-9_]+[)]" tail) {
                   out = out (out == "" ? "" : ":") c "." n }
    END { print out }' "$QOR_RESULTS/qor_behaviour_tests.xml" 2>/dev/null
}

# Runs the behaviour tests of the first run that were skipped only because
# they asked for another system again, with Wine answering as that system.
rerun_skipped() {  # rerun_skipped LABEL 64|"" NAME:VERSION...
  local label="$1" bits="$2" pair name version filter
  shift 2
  for pair in "$@"; do
    name="${pair%%:*}" version="${pair#*:}"
    filter="$(skipped_for "$name" "$bits")"
    [ -n "$filter" ] || continue
    echo "== qor_behaviour_tests.exe again, ${bits:+64-bit }Wine answering as $version"
    wine reg add 'HKCU\Software\Wine' /v Version /d "$version" /f >/dev/null 2>&1
    wineserver -w
    run qor_behaviour_tests "qor_behaviour_tests-$label$version" --gtest_filter="$filter"
  done
}

qor_new_wine_machine win32
# Programs start in C:\qortest-bin, not in a host folder that no drive shows.
cd "$WINEPREFIX/drive_c/qortest-bin" || exit 2
for program in qor_win32_tests qor_behaviour_tests; do
  echo "== $program.exe under Wine"
  run "$program" "$program" "$@"
done
rerun_skipped "" "" QOR_Win2000:win2k QOR_WinNET:win2003 QOR_Vista32:vista
cd / && qor_drop_wine_machine

qor_new_wine_machine win64 vista
cd "$WINEPREFIX/drive_c/qortest-bin" || exit 2
echo "== qor_win32_tests.exe under 64-bit Wine"
run qor_win32_tests qor_win32_tests-win64 "$@"
rerun_skipped win64- 64 QOR_Vista64:vista QOR_AMD64:winxp64 QOR_2008R2:win7
exit "$status"
