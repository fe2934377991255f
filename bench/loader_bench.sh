#!/usr/bin/env bash
# bench/loader_bench.sh [BUILD_DIR]: makes a 1 MiB image as S3 records of 32
# data bytes with srec_cat from random bytes, then times in one run:
# LoadMotImage in process (median of 200 loads, bench/loader_bench),
# "kaviro-cli image FILE -o OUT", srec_cat and objcopy converting the same
# file to binary, and cat reading it, in alternating rounds (medians of 50
# processes each). Needs hyperfine, srecord, binutils.
# The numbers are written down in docs/PERFORMANCE.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/linux}")
work=$(mktemp -d "${TMPDIR:-/tmp}/kaviro-loader-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mot=$work/image.mot

srec_cat -generate 0 0x100000 -random -o "$mot" -motorola -address-length=4 -obs 32
echo "file: $(stat -c %s "$mot") bytes, $(grep -c '^S3' "$mot") S3 records"

loader=$("$build/bench/loader_bench" "$mot" 200)
echo "LoadMotImage in process: $loader"

# Five rounds of ten runs of each, one command after another in every round,
# so that a change in the machine's state meets every command alike.
for round in 1 2 3 4 5; do
  hyperfine -N --style basic --warmup 2 --runs 10 --export-json "$work/times-$round.json" \
    -n kaviro-cli "$build/cli/kaviro-cli image $mot --flash-size 0x100000 -o $work/ours.bin" \
    -n srec_cat "srec_cat $mot -o $work/srec_cat.bin -binary" \
    -n objcopy "objcopy -I srec -O binary $mot $work/objcopy.bin" \
    -n cat "cat $mot" >/dev/null
done

# All three must have made the same 1 MiB, or the race means nothing.
cmp "$work/ours.bin" "$work/srec_cat.bin"
cmp "$work/ours.bin" "$work/objcopy.bin"

python3 - "$loader" "$work"/times-*.json <<'PY'
import json, re, statistics, sys
times = {}
for path in sys.argv[2:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
results = {name: statistics.median(t) * 1000 for name, t in times.items()}
loader = float(re.search(r"median ([0-9.]+) ms", sys.argv[1]).group(1))
fastest = float(re.search(r"min ([0-9.]+) ms", sys.argv[1]).group(1))
print(f"{'':44s} {'median':>8s} {'min':>8s}")
print(f"{'LoadMotImage (200 loads in one process)':44s} {loader:8.2f} {fastest:8.2f} ms")
for name, t in times.items():
    label = f"{name} ({len(t)} processes)"
    print(f"{label:44s} {results[name]:8.2f} {min(t) * 1000:8.2f} ms")
best = min(results["srec_cat"], results["objcopy"])
print(f"faster of srec_cat and objcopy / LoadMotImage:  {best / loader:6.1f} x")
print(f"faster of srec_cat and objcopy / kaviro-cli:    {best / results['kaviro-cli']:6.1f} x")
PY
