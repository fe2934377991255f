#!/usr/bin/env bash
# fuzz/run.sh [SECONDS] [BUILD_DIR]: builds the loader's libFuzzer target
# with clang, ASan and UBSan (apart from the main build), then runs it for
# SECONDS (default 600) on a copy of fuzz/corpus. Crashes land in
# BUILD_DIR/artifacts; the final statistics are printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
out=$(realpath -m "${2:-$root/build/fuzz}")
mkdir -p "$out/corpus" "$out/artifacts"

clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" -I"$root/fuzz" \
  "$root/fuzz/loader_fuzz.cpp" "$root/fuzz/reference_loader.cpp" \
  "$root/src/image/mot_image.cpp" "$root/src/image/file_posix.cpp" \
  -o "$out/loader_fuzz"

cp -n "$root"/fuzz/corpus/* "$out/corpus/"
cd "$out"
# One worker: the machine has other work to do. Inputs up to 20000 bytes
# from the start (no slow growth of the length limit), so that lines of
# several reads (3999 characters each) come up.
exec ./loader_fuzz -max_total_time="$seconds" -max_len=20000 -len_control=0 -timeout=10 \
  -dict="$root/fuzz/mot.dict" -artifact_prefix="$out/artifacts/" -print_final_stats=1 \
  -print_pcs=0 "$out/corpus"
