#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ and runs
# each for QOR_FUZZ_SECONDS seconds (default 60) on a copy of its seed corpus,
# side by side.
# Exits non-zero when any target finds a crash, a leak, a hang (10 s per
# input), too much memory or a sanitizer report; the input that did it is kept
# in build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [target...]    (default: every fuzz/fuzz_*.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh base fuzz

seconds="${QOR_FUZZ_SECONDS:-60}"
if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQOR_FUZZ=ON -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_TOOLS=OFF \
    -DQOR_DEBUG_INFO="${QOR_DEBUG_INFO:-full}" >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

mkdir -p build-fuzz/artifacts
# The targets run side by side, all at once unless QOR_FUZZ_JOBS says fewer
# (each is allowed 2 GiB): the step then takes QOR_FUZZ_SECONDS however many
# processors there are, and on a small machine each target gets its share of
# them for that time.
jobs="${QOR_FUZZ_JOBS:-${#targets[@]}}"
run_target() {  # run_target NAME: exit status of the run, log in build-fuzz/NAME.log
  local target="$1"
  # New inputs go to a working copy; the seeds in the tree stay as they are.
  local work="build-fuzz/corpus/$target"
  mkdir -p "$work"
  local seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  build-fuzz/bin/"$target" "$work" "${seeds[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -artifact_prefix="build-fuzz/artifacts/$target-" -print_final_stats=1 \
    >"build-fuzz/$target.log" 2>&1
}
declare -A pids=()
failed=()
collect() {  # collect NAME: waits for the target's run and reports it
  local target="$1"
  if wait "${pids[$target]}"; then
    echo "== $target: ${seconds}s"
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)" "build-fuzz/$target.log" || true
  else
    echo "!! $target failed; the end of build-fuzz/$target.log:" >&2
    tail -n 40 "build-fuzz/$target.log" >&2
    failed+=("$target")
  fi
}
running=()
for target in "${targets[@]}"; do
  if [ ${#running[@]} -ge "$jobs" ]; then
    collect "${running[0]}"
    running=("${running[@]:1}")
  fi
  run_target "$target" &
  pids[$target]=$!
  running+=("$target")
done
for target in "${running[@]}"; do collect "$target"; done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (inputs in build-fuzz/artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets ran clean for ${seconds}s each"
