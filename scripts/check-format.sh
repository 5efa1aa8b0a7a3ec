#!/usr/bin/env bash
# Fails, naming each file, when a C++ source of the project differs from what clang-format makes
# of it under the repository's .clang-format. Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    '*.h' '*.hpp' '*.cpp' '*.cc' ':!:build*/**')
else
  mapfile -t files < <(find . -path './build*' -prune -o -type f \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print)
fi
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
[ "${#existing[@]}" -gt 0 ] || exit 0
# One run over every file; each difference is reported as "FILE:LINE:COL: error: ...".
report="$(clang-format --dry-run --Werror "${existing[@]}" 2>&1 >/dev/null || true)"
unclean="$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)"
if [ -n "$unclean" ]; then
  printf '%s\n' "$unclean" | sed 's/^/not clang-format clean: /' >&2
  exit 1
fi
if [ -n "$report" ]; then
  printf '%s\n' "$report" >&2
  exit 1
fi
