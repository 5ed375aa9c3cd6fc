#!/usr/bin/env bash
# The main job: builds what is missing, then installs the example display
# driver package on a fresh default machine and shows what it did.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
bash scripts/build.sh >build/demo-build.log 2>&1 || { cat build/demo-build.log; exit 1; }
qorsetup=build/bin/qorsetup
machine="${QOR_DEMO_MACHINE:-$PWD/build/demo-machine}"
rm -rf "$machine"
export QOR_PREFIX="$machine"

echo "== qorsetup machine init  (a fresh Windows XP machine in $machine)"
$qorsetup machine init >/dev/null
echo
echo "== qorsetup components examples/display-driver/setup.ini"
$qorsetup components examples/display-driver/setup.ini
echo
echo "== qorsetup install examples/display-driver/setup.ini --set Monitor=Generic --hardware-key 'PCI\\VEN_1234&DEV_0020'"
$qorsetup install examples/display-driver/setup.ini --set Monitor=Generic \
  --hardware-key 'PCI\VEN_1234&DEV_0020&SUBSYS_00000000&REV_01'
echo
echo "== qorsetup reg export 'HKLM\\Software\\QOR\\Display'"
$qorsetup reg export 'HKLM\Software\QOR\Display'
echo "== the uninstall log, C:\\WINDOWS\\system32\\VGAqorunist.ini"
tr -d '\r' < "$machine/drive_c/WINDOWS/system32/VGAqorunist.ini"
echo
echo "== qorsetup inf examples/display-driver/qorvga.inf --hwid 'PCI\\VEN_1234&DEV_0020&REV_01'"
$qorsetup inf examples/display-driver/qorvga.inf --hwid 'PCI\VEN_1234&DEV_0020&REV_01'

# The same package on 64-bit Windows: the engine is a 32-bit program, so what
# it writes into system32 lands in SysWOW64; the files marked FILECOPY_64SYS
# go through the package's 64-bit helper (a stand-in script here) into the
# real system folder.
machine64="${machine}-vista64"
rm -rf "$machine64"
export QOR_PREFIX="$machine64" QORSETUP="$PWD/$qorsetup"
echo
echo "== qorsetup machine init --os QOR_Vista64  (a fresh 64-bit Vista machine in $machine64)"
$qorsetup machine init --os QOR_Vista64 >/dev/null
echo
echo "== qorsetup install examples/display-driver/setup.ini --set Monitor=Generic  (on the 64-bit machine)"
$qorsetup install examples/display-driver/setup.ini --set Monitor=Generic
echo
echo "== where the 64-bit driver landed"
driver='C:\WINDOWS\system32\drivers\qorvga64.sys'
for view in "" --32; do
  host="$($qorsetup machine path $view "$driver")"
  printf '%-40s %s: %s\n' "$driver ${view:+(as the 32-bit engine sees it)}" \
    "$([ -e "$host" ] && echo present || echo absent)" "${host#"$PWD"/}"
done
