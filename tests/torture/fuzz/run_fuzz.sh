#!/usr/bin/env bash
# Builds the codec's libFuzzer target for Linux with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs it for a fixed time and prints the number
# of inputs it ran. Skipped (with a note) where clang cannot build it.
#   run_fuzz.sh BUILD_DIR [SECONDS]
set -u
build=$1
seconds=${2:-60}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$here/../../../src"
out="$build/fuzz"
mkdir -p "$out/corpus"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipped (install clang to fuzz the codec)"
  exit 0
fi
if ! clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
     -I"$here/shim" -I"$src" "$here/codec_fuzz.cpp" "$src/config/scrambled_codec.cpp" \
     -o "$out/codec_fuzz" 2>"$out/build.log"; then
  echo "fuzz: the codec target did not build, skipped:"; cat "$out/build.log"
  exit 1
fi
"$out/codec_fuzz" -max_total_time="$seconds" -max_len=1400 -seed=20261220 -print_final_stats=1 \
  "$out/corpus" >"$out/fuzz.log" 2>&1
status=$?
runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/fuzz.log" | grep -o '[0-9]*$')
if [ $status -ne 0 ]; then
  echo "fuzz: the codec target FAILED after ${runs:-?} inputs:"; tail -40 "$out/fuzz.log"
  exit 1
fi
echo "fuzz inputs run (codec, ASan+UBSan, ${seconds} s): ${runs:-?}"
