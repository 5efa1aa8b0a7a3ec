#!/usr/bin/env bash
# Installs what is needed, builds everything, and runs every test under a virtual display and
# a private session bus. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_WERROR="$werror"
cmake --build build -j"$(nproc)"
jobs="$(nproc)"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" "$@"
