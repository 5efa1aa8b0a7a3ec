#!/usr/bin/env bash
# Verify and install a 100 MB update package: the update component against `minisign -V`
# followed by `tar -xzf` on the same files, 5 runs each, mean time per run. The component
# verifies the package from disk, unpacks and checks the new bundle beside the old one, swaps
# them and removes the old one. Also prints the benchmark process's peak resident memory.
# Usage: run.sh [build-dir]
set -euo pipefail
build="${1:-$(dirname "$0")/../../build}"
bench="$build/bench/update_component/update_component_bench"
[ -x "$bench" ] || { echo "build the target update_component_bench in $build first" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/corvale-update-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/src/Corvale.app/Contents/MacOS" "$work/src/Corvale.app/Contents/Resources"

# 100 MB of package: mostly incompressible resources plus some text, as bundles are.
for i in 1 2 3 4; do
  head -c $((24 * 1024 * 1024)) /dev/urandom >"$work/src/Corvale.app/Contents/Resources/blob$i"
done
yes "corvale resource line" | head -c $((8 * 1024 * 1024)) >"$work/src/Corvale.app/Contents/Resources/text" || true
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/src/Corvale.app/Contents/MacOS/corvale-desktop"
chmod 755 "$work/src/Corvale.app/Contents/MacOS/corvale-desktop"
cat >"$work/src/Corvale.app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>corvale-desktop</string>
<key>CFBundleShortVersionString</key><string>9.9.9</string>
</dict></plist>
PLIST
tar -czf "$work/package.tar.gz" -C "$work/src" Corvale.app
minisign -G -f -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/package.tar.gz" -x "$work/package.minisig" >/dev/null
echo "package: $(stat -c %s "$work/package.tar.gz") bytes"

runs=5
for i in $(seq $runs); do mkdir -p "$work/ref$i"; done
start=$(date +%s.%N)
for i in $(seq $runs); do
  minisign -V -q -p "$work/key.pub" -m "$work/package.tar.gz" -x "$work/package.minisig"
  tar -xzf "$work/package.tar.gz" -C "$work/ref$i"
done
end=$(date +%s.%N)
reference_ms=$(echo "($end - $start) * 1000 / $runs" | bc -l)
rm -rf "$work"/ref*

cp -a "$work/src/Corvale.app" "$work/Corvale.app"
read -r ours_ms peak_mib < <(CORVALE_BENCH_PACKAGE="$work/package.tar.gz" \
  CORVALE_BENCH_SIGNATURE="$work/package.minisig" CORVALE_BENCH_PUBKEY="$work/key.pub" \
  CORVALE_BENCH_BUNDLE="$work/Corvale.app" "$bench" --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"], b["peak_rss_mib"])')

printf 'minisign -V + tar -xzf: %8.1f ms\n' "$reference_ms"
printf 'update component:       %8.1f ms\n' "$ours_ms"
printf 'peak resident memory:   %8.1f MiB (package %d MiB)\n' "$peak_mib" \
  "$(($(stat -c %s "$work/package.tar.gz") / 1024 / 1024))"
printf 'ratio:                  %8.2f (goal: at most 1.20)\n' "$(echo "$ours_ms / $reference_ms" | bc -l)"
