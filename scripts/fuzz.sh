#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ in their own clang build (build-fuzz, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for SECONDS (default 20), at most JOBS at a time
# (default: the number of cores). Each starts from its committed seed corpus; what it finds new
# goes to build-fuzz/corpus/<target>, crashes to build-fuzz/findings/<target>. Exits non-zero
# on any finding.
#   scripts/fuzz.sh            # 20 s each, as CI runs it
#   scripts/fuzz.sh 3600       # an hour each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
jobs="${JOBS:-$(nproc)}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
targets=(url_fuzz urlpattern_fuzz manifest_fuzz minisign_fuzz window_state_fuzz
         local_request_fuzz semver_fuzz)
cc="${FUZZ_CC:-clang-16}"
cxx="${FUZZ_CXX:-clang++-16}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  CC="$cc" CXX="$cxx" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVALE_FUZZ=ON -DCORVALE_BUILD_TESTS=OFF -DCORVALE_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

mkdir -p "$build/logs"
run_one() {
  local target="$1"
  local corpus="$build/corpus/$target"
  local findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  # -fork keeps going after a finding would stop a plain run; a plain run is what CI wants:
  # the first finding fails it. Leaks count as findings.
  if "$build/fuzz/$target" "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/" >"$build/logs/$target.log" 2>&1; then
    local runs
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$target.log" |
            grep -o '[0-9]*$' || echo '?')"
    echo "fuzz $target: ok, $runs executions in ${seconds}s"
  else
    echo "fuzz $target: FINDING (input in $findings/), log $build/logs/$target.log"
    tail -n 40 "$build/logs/$target.log"
    return 1
  fi
}

for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$target" >"$build/logs/$target.summary" 2>&1 &
done
wait || true
status=0
for target in "${targets[@]}"; do
  cat "$build/logs/$target.summary"
  grep -q "^fuzz $target: ok" "$build/logs/$target.summary" || status=1
done
exit "$status"
