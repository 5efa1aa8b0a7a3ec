#!/usr/bin/env bash
# Installs what is needed, builds everything, and runs every test under a virtual display and
# a private session bus, then the fuzz targets briefly (scripts/fuzz.sh). Exits non-zero when
# any test fails or a fuzz target finds anything.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_WERROR="$werror"
cmake --build build -j"$(nproc)"
jobs="$(nproc)"
status=0
dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" "$@" || status=$?
# Every fuzz target for a short bounded time (FUZZ_SECONDS, default 20); any finding fails.
if [ "$#" -eq 0 ] && [ "${FUZZ_SECONDS:-20}" != 0 ]; then
  scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || status=1
fi
exit "$status"
