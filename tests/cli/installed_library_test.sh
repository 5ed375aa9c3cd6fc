#!/usr/bin/env bash
# Installs the build into a scratch prefix, builds a small C program against
# the installed library through pkg-config and through find_package(QORParse),
# and runs both on a fresh machine.
set -euo pipefail
build="$1"
work=$(mktemp -d /tmp/qorinstall-XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name libqorparse.so | head -n1)")

cat > "$work/probe.c" <<'C'
#include <stdio.h>
#include <qorparse.h>
int main(int argc, char** argv) {
    char token[64], text[64] = "a[x]b[y]c";
    int found = GetINIStringToken(text, token, 1, "[", "]", 1);
    int parsed = ParseINI(argv[1], 0, "VGA");
    char answer[1024] = "";
    int length = GetINIString("[Strings]", "Title", answer);
    TerminateINI();
    printf("%d %s %s %d %d %s\n", found, token, text, parsed, length, answer);
    return 0;
}
C
printf '[Strings]\r\nTitle=Probe\r\n' > "$work/probe.ini"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc "$work/probe.c" -o "$work/probe" $(pkg-config --cflags --libs qorparse)
expected="1 y [x]c 1 5 Probe"
got=$(QOR_PREFIX="$work/machine" LD_LIBRARY_PATH="$libdir" "$work/probe" "Z:${work//\//\\}\\probe.ini")
[ "$got" = "$expected" ] || { echo "pkg-config probe printed '$got', expected '$expected'"; exit 1; }

mkdir -p "$work/cm"
cat > "$work/cm/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(probe C)
find_package(QORParse REQUIRED)
add_executable(probe ../probe.c)
target_link_libraries(probe PRIVATE QORParse::qorparse)
CM
cmake -S "$work/cm" -B "$work/cm/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cm/build" >/dev/null
got=$(QOR_PREFIX="$work/machine2" LD_LIBRARY_PATH="$libdir" "$work/cm/build/probe" "Z:${work//\//\\}\\probe.ini")
[ "$got" = "$expected" ] || { echo "find_package probe printed '$got', expected '$expected'"; exit 1; }

"$work/prefix/bin/qorsetup" --version >/dev/null
[ -f "$work/prefix/share/man/man1/qorsetup.1.gz" ]
[ -f "$work/prefix/share/bash-completion/completions/qorsetup" ]
echo "installed library: pkg-config and find_package builds run"
