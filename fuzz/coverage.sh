#!/usr/bin/env bash
# fuzz/coverage.sh [BUILD_DIR]: how much of the loader the corpus that
# fuzz/run.sh left in BUILD_DIR/corpus (default build/fuzz) reaches: runs every
# input once through a coverage build and prints llvm-cov's report for the
# image module's sources.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/fuzz}")
sources=("$root/src/image/mot_image.cpp" "$root/src/image/file_posix.cpp")

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer -fprofile-instr-generate -fcoverage-mapping \
  -I"$root/src" -I"$root/fuzz" \
  "$root/fuzz/loader_fuzz.cpp" "$root/fuzz/reference_loader.cpp" "${sources[@]}" \
  -o "$out/loader_cov"
rm -f "$out"/cov-*.profraw
LLVM_PROFILE_FILE="$out/cov-%p.profraw" "$out/loader_cov" -runs=0 "$out/corpus" 2>/dev/null
llvm-profdata merge -sparse "$out"/cov-*.profraw -o "$out/cov.profdata"
llvm-cov report "$out/loader_cov" -instr-profile="$out/cov.profdata" "${sources[@]}"
