#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (leak check on) into build-asan/ and runs it.
# QOR_FAST=1 leaves out the tests labelled Slow; extra arguments go to ctest (-R Name ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh base

if [ ! -f build-asan/build.ninja ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=ON -DQOR_DEBUG_INFO="${QOR_DEBUG_INFO:-full}" \
    -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=undefined" >/dev/null
fi
cmake --build build-asan -j"$(nproc)"

# The behaviour tests dlopen the library and unload it again: the test binaries
# are linked with the sanitizers, so their runtime is in place before the
# library comes. Symbols of an unloaded library are gone by the time the leak
# check runs at exit, so stacks are taken in full at every allocation
# (fast_unwind_on_malloc=0) and the modules stay mapped for the report.
# The library's thread-local error code lives in dynamic TLS, which an
# unloaded library leaves behind as a stale entry: the leak check's scan of
# dynamic TLS then reads freed memory and dies, depending on the layout. Dynamic
# TLS holds no pointer of ours, so it is not tracked (intercept_tls_get_addr=0).
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-}"

# The packaging test builds an uninstrumented program against the installed
# (instrumented) library, which the sanitizer runtime refuses; it checks
# pkg-config and CMake files, not memory. Nor is the package of an
# instrumented build the one that ships: the sanitizers leave out the fortified
# functions that lintian looks for.
# With QOR_FAST=1, four tests of scale are left out as well: they run the
# paths of smaller tests a million times (a million section walks, a document
# of 100 MiB), which the sanitizers make minutes long; the plain build runs
# them.
excluded='InstalledLibraryBuildsThroughPkgConfigAndFindPackage|DebianPackagePassesLintian'
fast=()
if [ "${QOR_FAST:-0}" = 1 ]; then
  fast=(-LE Slow)
  excluded+='|LspTest.AHundredMegabyteDocumentIsServedAndNotCheckedAsYouType'
  excluded+='|BoundedWork.FortySectionsThatEachCallTheNextTwiceStopAtTheBound'
  excluded+='|Cli.ARunStoppedAtItsBoundIsNoSuccessAndCheckSaysSoFirst'
  excluded+='|Cli.AFailureOutranksAFileThatWaitsForARestart'
fi
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 900 \
  -E "$excluded" "${fast[@]}" "$@"
