#!/bin/bash
# picsound against a plain single-threaded C program of the formula
# (scripts/plain_picsound.c, the C library's sin, -O2 -ffp-contract=off),
# whole programs side by side in one run, each writing the same WAV:
#   one core:  a random 1000 x 400 picture, both on processor 0 (taskset)
#   all cores: a random 4000 x 1000 picture, picsound on every processor
#              it may use, the plain program on one
# Prints the medians, the ratios, the processor's features and whether the
# bytes are the same. Then picsound on all processors against the ideal run
# (as many single-threaded runs at once as there are processors, bound one
# to each, their time divided by their number, plus the time of
# `picsound --version`, the start-up and exit no thread shares); picsound
# --normalize against the same run with the --amplification it chose; anipack
# against `cat` of its frames into a new file and `sync -d` of it: 1000
# palette frames, and 1000 photo-like true-colour PNG frames by nearest
# colour and with --shared-palette; and --shared-palette against its peers
# (anipack/compare_shared_palette.py: ImageMagick, ffmpeg, pngquant, PIL).
# Needs the test build (./build.sh test) for make_random_picture and
# shared_palette_perftest, and ImageMagick, ffmpeg, pngquant and
# /usr/bin/python3 with Pillow for the palettes; without them those lines
# are left out. ANIPACK_BASELINE=PATH also times another anipack beside.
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

# picsound on all processors against the ideal run. Each single-threaded run
# is a subshell bound to its processor that then becomes picsound, so that
# no taskset process runs inside the timing.
processors=$(taskset -c -p $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); ++c) print c }')
: > "$work/alone"; : > "$work/version"
for ((round = 0; round < rounds; ++round)); do
  start=$EPOCHREALTIME
  for processor in $processors; do
    (taskset -p -c "$processor" "$BASHPID" >/dev/null &&
      exec "$picsound" --amplification=1 "$work/big.tga" "$work/alone$processor.wav" \
        >/dev/null 2>&1) &
  done
  wait
  end=$EPOCHREALTIME
  echo "$(( (${end/./} - ${start/./}) * 1000 / $(wc -w <<< "$processors") ))" >> "$work/alone"
  seconds "$picsound" --version >> "$work/version"
done
rm -f "$work"/alone*.wav
alone=$(median < "$work/alone"); version=$(median < "$work/version")
awk -v p="$picN" -v a="$alone" -v v="$version" -v n="$(wc -w <<< "$processors")" 'BEGIN {
  printf "all cores, 4000 x 1000: picsound %.4f s; ideal %.4f s (%d single-threaded runs at once %.4f s each, plus --version %.4f s): %.2f x the ideal\n", p, a + v, n, a, v, p / (a + v) }'

# --normalize against the same run with --amplification=A, A the
# amplification it chose, on processor 0 (1000 x 400) and on all
# processors (4000 x 1000), side by side.
for size in small big; do
  amplification=$("$picsound" --normalize "$work/$size.tga" "$work/normalized.wav" 2>&1 >/dev/null |
    sed -n 's/^normalized to amplification //p')
  : > "$work/normalize"; : > "$work/amplified"
  for ((round = 0; round < rounds; ++round)); do
    if [ $size = small ]; then
      on_processor_0 "$picsound" --normalize "$work/$size.tga" "$work/normalized.wav" >> "$work/normalize"
      on_processor_0 "$picsound" --amplification="$amplification" "$work/$size.tga" "$work/amplified.wav" >> "$work/amplified"
    else
      seconds "$picsound" --normalize "$work/$size.tga" "$work/normalized.wav" >> "$work/normalize"
      seconds "$picsound" --amplification="$amplification" "$work/$size.tga" "$work/amplified.wav" >> "$work/amplified"
    fi
  done
  same=$(cmp -s "$work/normalized.wav" "$work/amplified.wav" && echo "the same bytes" || echo "bytes DIFFER")
  awk -v n="$(median < "$work/normalize")" -v a="$(median < "$work/amplified")" -v s="$same" \
    -v what="$([ $size = small ] && echo "one core, 1000 x 400" || echo "all cores, 4000 x 1000")" 'BEGIN {
    printf "%s: --normalize %.4f s, --amplification=A %.4f s: %.2f x (%s)\n", what, n, a, n / a, s }'
done
rm -f "$work/normalized.wav" "$work/amplified.wav"

# anipack against cat of its frames plus sync -d, into new files.
anipack=build/anipack/anipack
perftest=build/anipack/shared_palette_perftest
convert=/usr/bin/convert
frames=$work/frames
mkdir -p "$frames/palette" "$frames/photo" "$frames/photoindexed"
"$maker" "$frames/palette/fra000.tga" 160 100
for ((i = 1; i < 1000; ++i)); do
  cp "$frames/palette/fra000.tga" "$frames/palette/fra$(printf %03d $i).tga"
done
photos=no
if [ -x "$perftest" ] && [ -x "$convert" ]; then
  "$perftest" --frames 1000 > "$work/series.ppm"
  "$convert" "$work/series.ppm" +adjoin "$frames/photo/fra%03d.png"
  rm "$work/series.ppm"
  cp "$frames"/photo/fra*.png "$frames/photoindexed/"
  "$convert" "$frames/photo/fra000.png" -dither None -colors 240 "png8:$frames/photoindexed/fra000.png"
  photos=yes
fi
# Times `cat` plus sync and each anipack on the frames of $1, options in
# $2, over the rounds; prints a line of medians.
anipack_line() {
  local folder=$1 options=$2 what=$3 runs=$4 out=$work/anipack.dat
  local names=("$folder"/fra*)
  : > "$work/cat"; : > "$work/new"; : > "$work/old"
  catsync() { cat "${names[@]}" > "$out" && sync -d "$out"; }
  for ((round = 0; round < runs; ++round)); do
    rm -f "$out"; seconds catsync >> "$work/cat"
    # shellcheck disable=SC2086
    rm -f "$out"; seconds "$anipack" $options "${names[0]}" 2 998 "$out" >> "$work/new"
    if [ -n "${ANIPACK_BASELINE:-}" ]; then
      # shellcheck disable=SC2086
      rm -f "$out"; seconds "$ANIPACK_BASELINE" $options "${names[0]}" 2 998 "$out" >> "$work/old"
    fi
  done
  rm -f "$out"
  local c n o=""
  c=$(median < "$work/cat"); n=$(median < "$work/new")
  [ -n "${ANIPACK_BASELINE:-}" ] && o=$(median < "$work/old")
  awk -v c="$c" -v n="$n" -v o="$o" -v what="$what" 'BEGIN {
    printf "anipack, %s: cat + sync %.4f s, anipack %.4f s: %.2f x", what, c, n, n / c
    if (o != "") printf " (baseline %.4f s: %.2f x)", o, o / c
    printf "\n" }'
}
anipack_line "$frames/palette" "" "1000 palette frames" $((2 * rounds + 1))
if [ $photos = yes ]; then
  anipack_line "$frames/photoindexed" "" "1000 photo-like PNG frames by nearest colour" "$rounds"
  anipack_line "$frames/photo" --shared-palette "1000 photo-like PNG frames, --shared-palette" "$rounds"
  if command -v ffmpeg >/dev/null && command -v pngquant >/dev/null &&
    /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    echo "--shared-palette against its peers (best of three; mse of the frames as shown):"
    /usr/bin/python3 anipack/compare_shared_palette.py --build build --convert "$convert"
  fi
fi
