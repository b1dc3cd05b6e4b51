#!/bin/bash
# picsound against a plain single-threaded C program of the formula
# (scripts/plain_picsound.c, the C library's sin, -O2 -ffp-contract=off),
# whole programs side by side in one run, each writing the same WAV:
#   one core:  a random 1000 x 400 picture, both on processor 0 (taskset)
#   all cores: a random 4000 x 1000 picture, picsound on every processor
#              it may use, the plain program on one
# Prints the medians, the ratios, the processor's features and whether the
# bytes are the same. Needs the test build (./build.sh test) for
# make_random_picture.
#
#   scripts/compare-speed.sh [ROUNDS]      (default 5; the big plain runs
#                                           take about ten seconds each)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
picsound=build/picsound/picsound
maker=build/tests/make_random_picture
for tool in "$picsound" "$maker"; do
  [ -x "$tool" ] || { echo "$tool is missing: run ./build.sh test first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -ffp-contract=off scripts/plain_picsound.c -o "$work/plain" -lm
"$maker" "$work/small.tga" 1000 400
"$maker" "$work/big.tga" 4000 1000

# Nanoseconds of wall time of one run of the command, from bash's own
# clock (no process of its own for the clock, so the figure is the
# program's start, run and exit alone).
export LC_ALL=C  # EPOCHREALTIME with a decimal point
seconds() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  echo "$(( (${end/./} - ${start/./}) * 1000 ))"
}
# The same on processor 0: the measuring subshell is bound to it first, and
# the program inherits the binding, so no taskset runs inside the timing.
on_processor_0() {
  (taskset -p -c 0 "$BASHPID" >/dev/null && seconds "$@")
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.4f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1e9 }'; }

: > "$work/plain1"; : > "$work/pic1"; : > "$work/plainN"; : > "$work/picN"
for ((round = 0; round < rounds; ++round)); do
  on_processor_0 "$work/plain" "$work/small.tga" "$work/plain1.wav" 1 >> "$work/plain1"
  on_processor_0 "$picsound" --amplification=1 "$work/small.tga" "$work/pic1.wav" >> "$work/pic1"
  seconds "$picsound" --amplification=1 "$work/big.tga" "$work/picN.wav" >> "$work/picN"
  if (( round < (rounds + 1) / 2 )); then  # the slow one fewer times
    on_processor_0 "$work/plain" "$work/big.tga" "$work/plainN.wav" 1 >> "$work/plainN"
  fi
done
plain1=$(median < "$work/plain1"); pic1=$(median < "$work/pic1")
plainN=$(median < "$work/plainN"); picN=$(median < "$work/picN")
cpus=$(taskset -c -p $$ | sed 's/.*: //')
count=$(nproc)
features=$(grep -m1 -o -w -E 'avx512f|avx2|fma' /proc/cpuinfo | sort -u | tr '\n' ' ' || true)
model=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //' || true)
echo "processor: ${model:-unknown}; features: ${features:-none of avx2, fma, avx512f}; $count processors ($cpus)"
echo "kernel picsound chose: ${PICSOUND_KERNEL:-the fastest available}"
awk -v a="$plain1" -v b="$pic1" 'BEGIN { printf "one core, 1000 x 400:  plain %.3f s, picsound %.4f s: %.1f x\n", a, b, a / b }'
awk -v a="$plainN" -v b="$picN" -v n="$count" 'BEGIN { printf "all cores, 4000 x 1000: plain (one core) %.3f s, picsound %.4f s: %.1f x (%.1f x per processor)\n", a, b, a / b, a / b / n }'
for size in 1 N; do
  if cmp -s "$work/plain$size.wav" "$work/pic$size.wav"; then
    echo "bytes of the $([ $size = 1 ] && echo 1000 x 400 || echo 4000 x 1000) sounds: the same"
  else
    echo "bytes of the $([ $size = 1 ] && echo 1000 x 400 || echo 4000 x 1000) sounds: $(cmp -l "$work/plain$size.wav" "$work/pic$size.wav" | wc -l) differ"
  fi
done
