# shellcheck shell=bash
# Shared steps of the Windows scripts (sourced, not run): building
# QORParse.dll and the Windows test programs with MinGW, and a fresh Wine
# machine to run them on.
#
# QOR_WIN_BUILD   build folder of the DLL (default build-win); the test
#                 programs go to its wine/ folder
# QOR_WIN_TYPE    CMake build type (default RelWithDebInfo)
# The Wine machines are made in the build folder's wine-prefixes/.

QOR_WIN_BUILD="${QOR_WIN_BUILD:-build-win}"
QOR_WIN_TYPE="${QOR_WIN_TYPE:-RelWithDebInfo}"
QOR_TOOLCHAIN="$PWD/cmake/mingw-i686.cmake"
QOR_DLL="$PWD/$QOR_WIN_BUILD/bin/QORParse.dll"
QOR_WIN_BIN="$PWD/$QOR_WIN_BUILD/wine/bin"
QOR_WIN_PREFIXES="$PWD/$QOR_WIN_BUILD/wine-prefixes"

# Builds QORParse.dll, then the Windows test programs against it.
qor_build_windows() {
  if [ ! -f "$QOR_WIN_BUILD/build.ninja" ]; then
    cmake -S . -B "$QOR_WIN_BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$QOR_TOOLCHAIN" \
      -DCMAKE_BUILD_TYPE="$QOR_WIN_TYPE" -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_TOOLS=OFF \
      -DQOR_DEBUG_INFO="${QOR_DEBUG_INFO:-full}" >/dev/null
  fi
  cmake --build "$QOR_WIN_BUILD" -j"$(nproc)"
  if [ ! -f "$QOR_WIN_BUILD/wine/build.ninja" ]; then
    # The test programs use std::thread: the posix flavour of the compiler.
    cmake -S tests/wine -B "$QOR_WIN_BUILD/wine" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$QOR_TOOLCHAIN" \
      -DQOR_MINGW_THREADS=posix -DCMAKE_BUILD_TYPE="$QOR_WIN_TYPE" -DQOR_DLL="$QOR_DLL" \
      -DQOR_DEBUG_INFO="${QOR_DEBUG_INFO:-full}" >/dev/null
  fi
  cmake --build "$QOR_WIN_BUILD/wine" -j"$(nproc)"
}

# Makes a fresh Wine machine in a new folder and exports WINEPREFIX.
# Usage: qor_new_wine_machine [ARCH [VERSION]]: ARCH win32 (the default) or
# win64, where the 32-bit programs run under WoW64; VERSION the Windows
# version Wine answers as (default winxp, the version the emulated machine
# defaults to; vista for win64). The machine is sandboxed: no drive Z: for
# the host's root, and the profile folders are folders of their own, not
# links to the host's home. The test programs and the DLL are copied to
# C:\qortest-bin. Must run where DISPLAY names an X server (inside xvfb-run).
qor_new_wine_machine() {
  local arch="${1:-win32}" version="${2:-}"
  [ -n "$version" ] || { [ "$arch" = win64 ] && version=vista || version=winxp; }
  export WINEPREFIX
  # Under the build folder: every worktree and build has machines of its own.
  mkdir -p "$QOR_WIN_PREFIXES"
  WINEPREFIX="$(mktemp -d "$QOR_WIN_PREFIXES/wine.XXXXXX")"
  export WINEARCH="$arch" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine' /v Version /d "$version" /f >/dev/null 2>&1
  # Without a window manager, Wine draws the frames and captions itself.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver -w
  rm -f "$WINEPREFIX/dosdevices/z:"
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then
      rm -f "$link"
      mkdir -p "$link"
    fi
  done
  mkdir -p "$WINEPREFIX/drive_c/qortest-bin"
  cp "$QOR_WIN_BIN"/*.exe "$QOR_WIN_BIN"/QORParse.dll "$WINEPREFIX/drive_c/qortest-bin/"
}

qor_drop_wine_machine() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "${QOR_KEEP_WINEPREFIX:-}" ]; then
    echo "Wine machine kept in $WINEPREFIX" >&2
  else
    rm -rf "$WINEPREFIX"
  fi
  unset WINEPREFIX
}
