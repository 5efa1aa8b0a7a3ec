#!/usr/bin/env bash
# Installs what is needed, builds, and runs Corvale desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCORVALE_BUILD_TESTS=OFF -DCORVALE_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target corvale-desktop
exec ./build/src/main/corvale-desktop
