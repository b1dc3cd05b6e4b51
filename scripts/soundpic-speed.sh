#!/usr/bin/env bash
# soundpic against its yardsticks, side by side in one run (a benchmark, not
# a test; the README gives its figures):
#   the view against `sox SOUND -n spectrogram` on the same 10-minute sound
#   at the same number of columns and rows (800 x 257, sox's default width
#   and the rows of its default 512-point transform), each on every
#   processor it takes;
#   --exact on the sound of a random 882 x 240 grey picture at S = 2048
#   against the time picsound took to make it, with constant columns and
#   with --smooth.
# Each figure is the median of 5 runs. Needs sox and python3 with PIL.
# Usage: scripts/soundpic-speed.sh [BUILD_DIR]   (build by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
picsound=$build/picsound/picsound
soundpic=$build/soundpic/soundpic
for tool in "$picsound" "$soundpic"; do
  [[ -x $tool ]] || { echo "$0: build $tool first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export LC_ALL=C  # EPOCHREALTIME with a decimal point
seconds() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  echo "$(( (${end/./} - ${start/./}) * 1000 ))"
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.4f", v[(NR + 1) / 2] / 1e9 }'; }
five() { for _ in 1 2 3 4 5; do seconds "$@"; done | median; }

sox -n -r 44100 -b 16 -c 1 "$work/ten.wav" synth 600 sine 300:3000 sine 1000 gain -6
sox_view=$(five sox "$work/ten.wav" -n spectrogram -x 800 -y 257 -o "$work/sox.png")
view=$(five "$soundpic" --width=800 --height=257 --high=22050 "$work/ten.wav" "$work/view.png")

python3 - "$work/grey.png" <<'PY'
import random, sys
from PIL import Image
random.seed(1)
picture = Image.new("L", (882, 240))
picture.putdata([random.randrange(256) for _ in range(882 * 240)])
picture.save(sys.argv[1])
PY
made=$(five "$picsound" --column=2048 --amplification=1 "$work/grey.png" "$work/grey.wav")
exact=$(five "$soundpic" --column=2048 --height=240 --exact --amplification=1 "$work/grey.wav" \
  "$work/back.png")
made_smooth=$(five "$picsound" --smooth --column=2048 --amplification=1 "$work/grey.png" \
  "$work/smooth.wav")
exact_smooth=$(five "$soundpic" --smooth --column=2048 --height=240 --exact --amplification=1 \
  "$work/smooth.wav" "$work/back.png")

echo "processors: $(nproc)"
awk -v s="$sox_view" -v v="$view" 'BEGIN { printf "view, 10 minutes at 800 x 257: sox %.3f s, soundpic %.3f s: %.2f x the time of sox\n", s, v, v / s }'
awk -v p="$made" -v e="$exact" 'BEGIN { printf "--exact, 882 x 240 at S = 2048: picsound %.3f s, soundpic %.3f s: %.1f x the time of picsound (at most 20)\n", p, e, e / p }'
awk -v p="$made_smooth" -v e="$exact_smooth" 'BEGIN { printf "--exact --smooth, 882 x 240 at S = 2048: picsound %.3f s, soundpic %.3f s: %.1f x the time of picsound (at most 20)\n", p, e, e / p }'
