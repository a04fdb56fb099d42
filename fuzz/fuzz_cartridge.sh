#!/usr/bin/env bash
# Builds the decode_cartridge fuzzer with clang 19 (libFuzzer, ASan, UBSan) and
# runs it, seeded with the shared cartridges when they are present.
#   fuzz/fuzz_cartridge.sh                 build only
#   fuzz/fuzz_cartridge.sh SECONDS [ARGS]  build, then fuzz for SECONDS (more libFuzzer ARGS allowed)
# The corpus lives in fuzz/corpus/ and crash files in fuzz/artifacts/ (both ignored by git).
set -euo pipefail
cd "$(dirname "$0")/.."

out=build-fuzz
mkdir -p "$out" fuzz/corpus fuzz/artifacts
sources=(
  fuzz/decode_cartridge_fuzzer.cpp
  src/machine/cartridge/*.cpp
  src/decompress/*.cpp
)
clang++-19 -std=c++23 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION -Isrc \
  "${sources[@]}" $(pkg-config --cflags --libs spng libcrypto) \
  -o "$out/decode_cartridge_fuzzer"
echo "built $out/decode_cartridge_fuzzer"

[ $# -ge 1 ] || exit 0
seconds=$1
shift

shared=${QUORLET_SHARED_DIR:-../shared}
if [ -d "$shared/carts" ]; then
  find "$shared/carts" -type f ! -name '*.md' ! -name '*.tsv' -exec cp -n {} fuzz/corpus/ \;
fi
root=$PWD
# With -jobs, libFuzzer writes its log (fuzz-0.log) to the working directory.
cd "$out"
exec ./decode_cartridge_fuzzer "$root/fuzz/corpus" \
  -dict="$root/fuzz/cartridge.dict" -max_len=131072 -rss_limit_mb=2048 -timeout=10 \
  -jobs=1 -workers=1 -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$root/fuzz/artifacts/" "$@"
