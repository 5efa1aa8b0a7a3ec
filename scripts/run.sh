#!/usr/bin/env bash
# Installs what is needed, builds what changed, and runs Corvale desktop.
# JOBS sets the build's parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Configure once; after that the build tool reruns CMake itself when a CMakeLists.txt changes
# and recompiles only what changed.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_BUILD_TESTS=OFF \
    -DCORVALE_BUILD_BENCH=OFF
fi
cmake --build build -j"${JOBS:-$(nproc)}" --target corvale-desktop
exec ./build/src/main/corvale-desktop
