#!/usr/bin/env bash
# tools/package.sh [OUT]: the release from the three builds (build/linux,
# build/windows and build/wasm, configured and built): kaviro_V_amd64.deb,
# kaviro-sim_V_amd64.deb, kaviro-V-Linux.tar.gz, kaviro-V-windows-x64.zip,
# kaviro-web-V.zip and SHA256SUMS over them, in OUT (default build/packages). Checks the sums
# it wrote (sha256sum -c SHA256SUMS is what a user runs).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/packages}")
for build in build/linux build/windows build/wasm; do
  [ -f "$build/CPackConfig.cmake" ] ||
    { echo "package.sh: no $build; run cmake --preset ${build#build/} and build it first" >&2; exit 2; }
done
mkdir -p "$out"
staging=$(mktemp -d "$out/.cpack.XXXXXX")
trap 'rm -rf "$staging"' EXIT
for build in build/linux build/windows build/wasm; do
  cpack --config "$build/CPackConfig.cmake" -B "$staging" >"$staging/cpack.log" 2>&1 ||
    { cat "$staging/cpack.log" >&2; exit 1; }
done
cd "$out"
rm -f kaviro*.deb kaviro-*.tar.gz kaviro-*.zip SHA256SUMS
mv "$staging"/*.deb "$staging"/*.tar.gz "$staging"/*.zip .
files=(*.deb *.tar.gz *.zip)
[ ${#files[@]} -eq 5 ] || { echo "package.sh: expected 5 packages, made: ${files[*]}" >&2; exit 1; }
sha256sum -- "${files[@]}" >SHA256SUMS
sha256sum --quiet --strict -c SHA256SUMS
echo "$out:"
cat SHA256SUMS
