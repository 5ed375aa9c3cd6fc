#!/usr/bin/env bash
# Configures and builds the Linux library, qorsetup and the tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh base
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQOR_DEBUG_INFO="${QOR_DEBUG_INFO:-full}" >/dev/null
fi
cmake --build build -j"$(nproc)"
