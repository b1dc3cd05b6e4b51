#!/usr/bin/env python3
"""The shared palette against ImageMagick's, on the benchmark's series.

Takes the photo-like series of shared_palette_perftest (100 frames of
160 x 100), gives it to ImageMagick as a shared palette would be made there:

  convert FRAMES +append -dither None -colors 240 -unique-colors pal.png
  convert FRAME -dither None -remap pal.png -type Palette FRAME.tga  (each)

and prints, for ImageMagick and for the shared palette, the mean squared
error of the frames as the display shows them against the originals (over
every 8-bit component) and the wall time. ImageMagick's colours are taken to
6 bits as anipack takes a picture's colour map (the top 6 bits); the error
with each component at its nearest 6-bit value, and without any reduction,
are printed beside it. The shared palette's time is the benchmark's: the
series counted, the palette built and every frame packed, in memory.

  anipack/compare_shared_palette.py [--build build] [--convert /usr/bin/convert]
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 160, 100
PPM_HEADER = b"P6\n160 100\n255\n"
FRAME_LENGTH = len(PPM_HEADER) + WIDTH * HEIGHT * 3


def display(six_bit):
    return six_bit << 2 | six_bit >> 4


TOP_SIX_BITS = [display(v >> 2) for v in range(256)]
NEAREST_SIX_BITS = [display(min(range(64), key=lambda c: (abs(display(c) - v), c)))
                    for v in range(256)]
UNREDUCED = list(range(256))


def ppm_pixels(data):
    if not data.startswith(PPM_HEADER) or len(data) != FRAME_LENGTH:
        sys.exit("a frame is not a 160 x 100 binary PPM")
    return data[len(PPM_HEADER):]


def squared_error(original, shown, table):
    return sum((a - table[b]) ** 2 for a, b in zip(original, shown))


def imagemagick(convert, frames, folder, repeats):
    """The best wall time of the pipeline, and the remapped frames' pixels."""
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run([convert, *frames, "+append", "-dither", "None", "-colors", "240",
                        "-unique-colors", folder / "pal.png"], check=True)
        for frame in frames:
            subprocess.run([convert, frame, "-dither", "None", "-remap", folder / "pal.png",
                            "-type", "Palette", frame.with_suffix(".tga")], check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    # Read back through ImageMagick itself: it writes these TGAs with the top
    # row first while their descriptor says bottom-up.
    remapped = [ppm_pixels(subprocess.run([convert, frame.with_suffix(".tga"), "ppm:-"],
                                          check=True, capture_output=True).stdout)
                for frame in frames]
    return best, remapped


def shared_palette(perftest):
    """The benchmark's time in seconds and its error."""
    out = subprocess.run([perftest, "--benchmark_filter=^packSeries", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    run = json.loads(out)["benchmarks"][0]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
    return run["real_time"] * scale, run["mse"], run["colours"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", type=pathlib.Path)
    parser.add_argument("--convert", default="/usr/bin/convert")
    parser.add_argument("--repeats", default=3, type=int, help="ImageMagick runs, the best kept")
    args = parser.parse_args()
    perftest = args.build / "anipack" / "shared_palette_perftest"

    series = subprocess.run([perftest, "--frames"], check=True, capture_output=True).stdout
    if len(series) % FRAME_LENGTH:
        sys.exit("the series is not a whole number of frames")
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        frames, originals = [], []
        for at in range(0, len(series), FRAME_LENGTH):
            data = series[at:at + FRAME_LENGTH]
            frame = folder / f"frame{at // FRAME_LENGTH:03d}.ppm"
            frame.write_bytes(data)
            frames.append(frame)
            originals.append(ppm_pixels(data))
        seconds, remapped = imagemagick(args.convert, frames, folder, args.repeats)

    components = len(frames) * WIDTH * HEIGHT * 3
    errors = {name: sum(squared_error(o, r, table) for o, r in zip(originals, remapped)) /
              components for name, table in (("top", TOP_SIX_BITS),
                                             ("nearest", NEAREST_SIX_BITS),
                                             ("unreduced", UNREDUCED))}
    our_seconds, our_error, colours = shared_palette(perftest)
    print(f"{len(frames)} frames of {WIDTH} x {HEIGHT}")
    print(f"ImageMagick     mse {errors['top']:.3f} (top 6 bits; nearest 6 bits "
          f"{errors['nearest']:.3f}, 8 bits {errors['unreduced']:.3f})  {seconds:.3f} s")
    print(f"shared palette  mse {our_error:.3f} ({colours:.0f} colours)  {our_seconds:.3f} s")


if __name__ == "__main__":
    main()
