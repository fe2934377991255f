#!/usr/bin/env bash
# fuzz/run_hid.sh [SECONDS] [BUILD_DIR]: builds the HID receive path's
# libFuzzer target (fuzz/hid_receive_fuzz.cpp) with clang, ASan and UBSan,
# apart from the main build, then runs it for SECONDS (default 600) on a
# copy of fuzz/hid_corpus. Crashes land in BUILD_DIR/artifacts; the final
# statistics are printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
out=$(realpath -m "${2:-$root/build/fuzz-hid}")
mkdir -p "$out/corpus" "$out/artifacts"

clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/fuzz/hid_receive_fuzz.cpp" "$root/src/link/hid_ring.cpp" \
  "$root/src/job/job.cpp" "$root/src/job/texts.cpp" "$root/src/image/module_directory_posix.cpp" \
  -o "$out/hid_receive_fuzz"

cp -n "$root"/fuzz/hid_corpus/* "$out/corpus/"
cd "$out"
# One worker; replies are at most 65 bytes, so a few thousand bytes hold
# dozens of receives.
exec ./hid_receive_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$out/corpus"
