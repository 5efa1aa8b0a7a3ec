#!/usr/bin/env bash
# Runs the URL parsing benchmark of our parser and the same inputs through Node's URL, and
# prints both figures in URLs per second.
# Usage: bench/url/run.sh [build-dir]   (default: build)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
data="$root/tests/fixtures/wpt/urltestdata.json"

if [ ! -x "$build/bench/url/url_bench" ]; then
  cmake --build "$build" --target url_bench >/dev/null
fi

json="$("$build/bench/url/url_bench" --benchmark_filter=BM_ParseWptInputs \
        --benchmark_min_time=1 --benchmark_format=json 2>/dev/null)"
ours="$(printf '%s' "$json" | python3 -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
print("%d URLs/s (%d cases)" % (b["items_per_second"], b["cases"]))')"
echo "webshell::url: $ours"
node "$here/node_url_bench.js" "$data"
