#!/usr/bin/env bash
# Captures RunSetup's progress dialog, as QORParse.dll shows it under Wine on
# Xvfb, to docs/runsetup-dialog.png (after four timer ticks: caption
# "Setup... 3", the bar at 30 percent).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh base windows
source scripts/windows-common.sh
qor_build_windows
out="${1:-docs/runsetup-dialog.png}"
bitmap="$(mktemp "${TMPDIR:-/tmp}/qorparse-dialog.XXXXXX.bmp")"
trap 'rm -f "$bitmap"' EXIT
export QOR_BITMAP="$bitmap"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  source scripts/windows-common.sh
  qor_new_wine_machine
  trap qor_drop_wine_machine EXIT
  cd "$WINEPREFIX/drive_c/qortest-bin"
  wine "C:\\qortest-bin\\qor_dialog_screenshot.exe" "C:\\qortest-bin\\dialog.bmp" 4
  cp "$WINEPREFIX/drive_c/qortest-bin/dialog.bmp" "$QOR_BITMAP"
'
python3 scripts/bmp2png.py "$bitmap" "$out"
echo "screenshot: $out"
