#!/usr/bin/env bash
# Runs the Windows test programs on a fresh Wine machine; called by
# scripts/test-windows.sh inside xvfb-run, with QOR_RESULTS naming the folder
# for the results. Arguments go to both test programs.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
source scripts/windows-common.sh
qor_new_wine_machine
trap qor_drop_wine_machine EXIT
# Programs start in C:\qortest-bin, not in a host folder that no drive shows.
cd "$WINEPREFIX/drive_c/qortest-bin" || exit 2

status=0
run() {  # run PROGRAM RESULT-NAME ARGS...
  local program="$1" name="$2"
  shift 2
  timeout 1800 wine "C:\\qortest-bin\\$program.exe" --gtest_output="xml:C:\\qortest-bin\\$name.xml" "$@" ||
    status=1
  cp "$name.xml" "$QOR_RESULTS/" 2>/dev/null || status=1
}

for program in qor_win32_tests qor_behaviour_tests; do
  echo "== $program.exe under Wine"
  run "$program" "$program" "$@"
done

# Tests skipped only because they ask for another 32-bit system run again,
# with Wine answering as that system.
for pair in QOR_Win2000:win2k QOR_WinNET:win2003 QOR_Vista32:vista; do
  name="${pair%%:*}" version="${pair#*:}"
  filter="$(awk -v name="$name" '
    /<testcase / { match($0, /name="[^"]*"/); n = substr($0, RSTART + 6, RLENGTH - 7)
                   match($0, /classname="[^"]*"/); c = substr($0, RSTART + 11, RLENGTH - 12) }
    /<skipped / && $0 ~ ("needs an emulated machine: OS=" name " [(]this machine is [A-Za-z0-9_]+[)]\"") {
                   out = out (out == "" ? "" : ":") c "." n }
    END { print out }' "$QOR_RESULTS/qor_behaviour_tests.xml" 2>/dev/null)"
  [ -n "$filter" ] || continue
  echo "== qor_behaviour_tests.exe again, Wine answering as $version"
  wine reg add 'HKCU\Software\Wine' /v Version /d "$version" /f >/dev/null 2>&1
  wineserver -w
  run qor_behaviour_tests "qor_behaviour_tests-$version" --gtest_filter="$filter"
done
exit "$status"
