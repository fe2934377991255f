#!/usr/bin/env bash
# clang-tidy over Kaviro's own sources (src, cli, sim) with the checks of
# .clang-tidy; any finding fails. Needs a configured native build for its
# compile commands: tools/tidy.sh [BUILD_DIR] (default build/linux).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run-clang-tidy -p "$build" -quiet "$PWD/(src|cli|sim)/" >"$log" 2>&1 || true
if grep -qE "(warning|error): " "$log"; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E "(warning|error): " | sort -u
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: no findings"
