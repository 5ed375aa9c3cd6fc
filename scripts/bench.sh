#!/usr/bin/env bash
# Builds the benchmark harness in Release into build-bench/ and runs every
# case, printing one table of times, growth per tenfold input, peak memory and
# the ratios to baselines measured in the same run (cp, inih, configparser).
# QOR_BENCH_QUICK=1 stops at the 10x-smaller sizes (about a minute); the
# arguments go to qorbench: --case ID runs only that case, --sweeps N repeats
# the whole set N times and keeps the least of each figure (a shared, noisy
# machine). One sweep takes about seven minutes.
# check's peak memory is measured apart, as it runs the tool rather than the
# engine: bench/check_memory.sh [QORSETUP] [MiB ...] prints it for each shape
# of script against the script's size.
# So is the peak of an install and an uninstall beside a large (sparse)
# journal: bench/journal_memory.sh [QORSETUP] [MiB ...] prints it per size.
# bench/reg_import.sh [QORSETUP] [MB ...] prints the speed and peak memory of
# reg import and reg export.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh bench
# Configured every time, so that an earlier configuration of the folder
# cannot leave the figures unoptimised.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
      "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_TOOLS=OFF >/dev/null
cmake --build build-bench --target qorbench -j"$(nproc)"
exec build-bench/bin/qorbench "$@"
