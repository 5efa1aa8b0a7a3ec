#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Corvale desktop needs.
# Non-interactive and idempotent; run as root or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  clang-format clang-16 libclang-rt-16-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev
  nlohmann-json3-dev libicu-dev libnotify-dev libplist-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool openbox dbus-x11 imagemagick libx11-dev
  minisign openssl python3 nodejs
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
