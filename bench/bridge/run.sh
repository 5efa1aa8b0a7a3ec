#!/usr/bin/env bash
# The bridge's round trip against a bare WebKitGTK script-message reply, under Xvfb with a
# temporary home. Usage: run.sh [build-dir] [bench_bridge_roundtrip options...]
set -euo pipefail
build="${1:-$(dirname "$0")/../../build}"
shift || true
bench="$build/bench/bridge/bench_bridge_roundtrip"
[ -x "$bench" ] || { echo "build the target bench_bridge_roundtrip in $build first" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/corvale-bridge-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"

wrap=()
command -v dbus-run-session >/dev/null && wrap=(dbus-run-session --)
"${wrap[@]}" xvfb-run -a "$bench" "$@"
