#!/usr/bin/env bash
# Checks the formatting and the layer table, installs what is needed, builds everything, and
# runs the fuzz targets briefly (scripts/fuzz.sh), then every test under a virtual display and a
# private session bus. Exits non-zero when any check or test fails or a fuzz target finds
# anything. JOBS sets the build's and the tests' parallel jobs (default: the number of
# processors).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
scripts/check-layers.py
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_WERROR="$werror" \
  -DCORVALE_BUILD_TESTS=ON -DCORVALE_BUILD_BENCH=ON
jobs="${JOBS:-$(nproc)}"
cmake --build build -j"$jobs"
status=0
# Every fuzz target for a short bounded time (FUZZ_SECONDS, default 20); any finding fails.
if [ "$#" -eq 0 ] && [ "${FUZZ_SECONDS:-20}" != 0 ]; then
  scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || status=1
fi
dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" "$@" || status=$?
exit "$status"
