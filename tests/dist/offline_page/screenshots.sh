#!/usr/bin/env bash
# Writes offline-light.png and offline-dark.png of the offline page into the given folder
# (default: the current one), using the look test of a build tree under a virtual display.
#   tests/dist/offline_page/screenshots.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
build="${1:?build directory}"
out="$(realpath "${2:-.}")"
mkdir -p "$out"
CORVALE_SCREENSHOT_DIR="$out" dbus-run-session -- xvfb-run -a \
  "$build/tests/dist/offline_page/offline_page_look_test"
ls -l "$out"/offline-*.png
