#!/usr/bin/env bash
# Builds QORParse.dll with MinGW, checks its export table, and runs the
# Win32 backend tests and the behaviour suite under Wine on a fresh machine
# (a new WINEPREFIX, under Xvfb). Tests that need an emulated machine's
# settings are reported as skipped, with the reason.
# Arguments are passed to both test programs (e.g. --gtest_filter=RunSetup*).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh base windows
source scripts/windows-common.sh

qor_build_windows
bash scripts/check-exports.sh "$QOR_DLL"

results="$QOR_WIN_BUILD/wine/results"
rm -rf "$results"
mkdir -p "$results"
export QOR_RESULTS="$PWD/$results"

# One X server and one Wine machine for the whole run.
status=0
xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/wine-suite.sh "$@" || status=$?

# The tests this machine could not stand for, and why.
for xml in "$results"/*.xml; do
  [ -f "$xml" ] || continue
  skipped="$(grep -c '<skipped' "$xml" || true)"
  if [ "$skipped" -gt 0 ]; then
    echo "== skipped in $(basename "$xml" .xml) ($skipped):"
    awk '/<testcase /{ match($0, /name="[^"]*"/); n = substr($0, RSTART + 6, RLENGTH - 7);
                       match($0, /classname="[^"]*"/); c = substr($0, RSTART + 11, RLENGTH - 12) }
         /<skipped /{ match($0, /message="[^"]*"/); m = substr($0, RSTART + 9, RLENGTH - 10);
                      sub(/^.*&#x0A;/, "", m); printf "   %s.%s: %s\n", c, n, m }' "$xml"
  fi
done
if [ "$status" -ne 0 ]; then
  echo "test-windows: failures under Wine (results in $results)" >&2
fi
exit "$status"
