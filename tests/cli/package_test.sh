#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as Debian users
# expect it: lintian finds no error; binaries are stripped; the library is in
# the multiarch folder; the manual page is compressed and names no build
# path; copyright (machine-readable), changelog and bash completion are there.
set -euo pipefail
build="$1"
source_dir="$2"
work=$(mktemp -d /tmp/qorpackage-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*"; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/*.deb)
lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

dpkg-deb -x "$deb" "$work/root"
root="$work/root/usr"
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
[ -f "$root/lib/$arch/libqorparse.so.1" ] || fail "no libqorparse.so.1 in lib/$arch"
for binary in "$root/bin/qorsetup" "$root/lib/$arch/libqorparse.so.1"; do
  if readelf -S "$binary" | grep -Eq '\.(symtab|debug_info)'; then fail "$binary is not stripped"; fi
done
[ -f "$root/share/man/man1/qorsetup.1.gz" ] || fail "no compressed manual page"
page=$(gzip -dc "$root/share/man/man1/qorsetup.1.gz")
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -q "^\.SH $section\$" <<<"$page" || fail "the manual page has no $section"
done
for path in "$build" "$source_dir"; do
  if grep -qF "$path" <<<"$page"; then fail "the manual page names $path"; fi
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/share/doc/qorparse/copyright" || fail "no machine-readable copyright file"
[ -f "$root/share/doc/qorparse/changelog.gz" ] || fail "no changelog"
[ -f "$root/share/bash-completion/completions/qorsetup" ] || fail "no bash completion"
echo "package: $(basename "$deb") is clean"
