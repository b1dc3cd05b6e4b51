#!/usr/bin/env python3
"""The shared palette against its peers, on clips of 160 x 100 frames.

Every method makes one palette for the whole clip and maps every frame onto
it without dithering, under the constraint anipack works under: at most 240
colours, each component as the display shows it at 6 bits. The peers:

  ImageMagick  convert FRAMES +append -dither None -colors 240 -unique-colors pal.png
               convert FRAMES -dither None -remap pal.png out%03d.png
  ffmpeg       palettegen=max_colors=240:reserve_transparent=0:stats_mode=full,
               then paletteuse=dither=none
  pngquant     the frames as one montage (ImageMagick -append), pngquant 240
               --nofs (no dithering) on it
  PIL octree   Pillow's fast octree on the montage, Image.Quantize.FASTOCTREE
               with Image.Dither.NONE, run as a Python program of its own
  PIL in-proc  the same octree inside this script's interpreter: its quantizing
               alone, without the start-up and the import a user's run pays
  anipack      anipack --shared-palette fra000.png 0 N out.dat, the whole run
               (both reads of the frames, the palette, the packing, the file)

A peer's colours are taken to the display's nearest 6-bit values (the
constraint); anipack's are 6-bit already. For each clip and method the
script prints the mean squared error of the frames as shown against the
originals (over every 8-bit component), the colours used and the best wall
time of the method's whole pipeline on the PNG frames (the montage's making
included, the reading back of the results for the error not).

The clips: the photo-like series of shared_palette_perftest (100 frames),
ffmpeg's testsrc2 (50) and mandelbrot (40) sources, a zoom-and-pan over a
plasma fractal (60), and the game of life (30 frames of few colours).

  anipack/compare_shared_palette.py [--build build] [--convert /usr/bin/convert]
      [--repeats 3] [--clips series,testsrc2,...]

Needs Pillow (Debian's python3-pil), ImageMagick, ffmpeg and pngquant.
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

from PIL import Image

WIDTH, HEIGHT = 160, 100
PIXELS = WIDTH * HEIGHT
COLOURS = 240
PALETTE_OFFSET_BASE = 52  # the header; then two bytes a frame, then the palette


def display(six_bit):
    return six_bit << 2 | six_bit >> 4


NEAREST_SIX_BITS = bytes(display(min(range(64), key=lambda c: (abs(display(c) - v), c)))
                         for v in range(256))
UNREDUCED = bytes(range(256))


def run(*command, **options):
    subprocess.run([str(part) for part in command], check=True, capture_output=True, **options)


def ffmpeg_clip(folder, source, frames):
    run("ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v", frames,
        "-pix_fmt", "rgb24", folder / "fra%03d.png")


def make_clip(name, folder, build, convert):
    if name == "series":
        perftest = build / "anipack" / "shared_palette_perftest"
        series = subprocess.run([perftest, "--frames"], check=True, capture_output=True).stdout
        (folder / "series.ppm").write_bytes(series)
        run(convert, folder / "series.ppm", "+adjoin", folder / "fra%03d.png")
        (folder / "series.ppm").unlink()
    elif name == "testsrc2":
        ffmpeg_clip(folder, f"testsrc2=size={WIDTH}x{HEIGHT}:rate=25", 50)
    elif name == "mandelbrot":
        ffmpeg_clip(folder, f"mandelbrot=size={WIDTH}x{HEIGHT}:rate=25", 40)
    elif name == "zoompan":
        still = folder.parent / "plasma.png"
        run(convert, "-seed", "7", "-size", "640x400", "plasma:fractal", still)
        run("ffmpeg", "-v", "error", "-loop", "1", "-i", still, "-vf",
            "zoompan=z='1+0.01*on':x='iw/2-(iw/zoom/2)+on':y='ih/2-(ih/zoom/2)':d=1:"
            f"s={WIDTH}x{HEIGHT}", "-frames:v", 60, "-pix_fmt", "rgb24", folder / "fra%03d.png")
        still.unlink()
    elif name == "life":
        ffmpeg_clip(folder, f"life=size={WIDTH}x{HEIGHT}:mold=10:rate=25:ratio=0.3", 30)
    else:
        sys.exit(f"no clip called {name}")
    # ffmpeg numbers from 1; anipack's frame names count from 000.
    frames = sorted(folder.glob("fra*.png"))
    if frames and frames[0].name == "fra001.png":
        for frame in frames:
            frame.rename(folder / f"fra{int(frame.stem[3:]) - 1:03d}.png")
    return sorted(folder.glob("fra*.png"))


def rgb_bytes(path):
    with Image.open(path) as image:
        return image.convert("RGB").tobytes()


def best_time(pipeline, repeats):
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        pipeline()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def montage_frames(montage, count):
    """The frames of a montage made with -append (one above the other)."""
    with Image.open(montage) as image:
        rgb = image.convert("RGB").tobytes()
    return [rgb[f * PIXELS * 3:(f + 1) * PIXELS * 3] for f in range(count)]


def imagemagick(convert, frames, work):
    def pipeline():
        run(convert, *frames, "+append", "-dither", "None", "-colors", COLOURS, "-unique-colors",
            work / "pal.png")
        run(convert, *frames, "-dither", "None", "-remap", work / "pal.png",
            work / "out%03d.png")
    return pipeline, lambda: [rgb_bytes(work / f"out{f:03d}.png") for f in range(len(frames))]


def ffmpeg(frames, work):
    pattern = frames[0].parent / "fra%03d.png"

    def pipeline():
        run("ffmpeg", "-v", "error", "-y", "-i", pattern, "-vf",
            f"palettegen=max_colors={COLOURS}:reserve_transparent=0:stats_mode=full",
            work / "pal.png")
        run("ffmpeg", "-v", "error", "-y", "-i", pattern, "-i", work / "pal.png", "-lavfi",
            "paletteuse=dither=none", "-start_number", 0, work / "out%03d.png")
    return pipeline, lambda: [rgb_bytes(work / f"out{f:03d}.png") for f in range(len(frames))]


def pngquant(convert, frames, work):
    def pipeline():
        run(convert, *frames, "-append", work / "montage.png")
        run("pngquant", "--force", "--nofs", "--output", work / "quantised.png", COLOURS,
            work / "montage.png")
    return pipeline, lambda: montage_frames(work / "quantised.png", len(frames))


def octree_montage(frames, output):
    montage = Image.new("RGB", (WIDTH, HEIGHT * len(frames)))
    for f, frame in enumerate(frames):
        with Image.open(frame) as image:
            montage.paste(image.convert("RGB"), (0, f * HEIGHT))
    montage.quantize(COLOURS, method=Image.Quantize.FASTOCTREE,
                     dither=Image.Dither.NONE).save(output)


def octree(frames, work):
    """The octree as a user runs it: a Python program of its own."""
    def pipeline():
        run(sys.executable, pathlib.Path(__file__).resolve(), "--octree", work / "octree.png",
            *frames)
    return pipeline, lambda: montage_frames(work / "octree.png", len(frames))


def octree_in_process(frames, work):
    """The octree alone, inside this already running interpreter: no start-up, no
    import of Pillow, nothing synced."""
    def pipeline():
        octree_montage(frames, work / "octree-in.png")
    return pipeline, lambda: montage_frames(work / "octree-in.png", len(frames))


def anipack(binary, frames, work):
    output = work / "clip.dat"

    def pipeline():
        output.unlink(missing_ok=True)
        run(binary, "--shared-palette", frames[0], 0, len(frames), output)

    def shown():
        data = output.read_bytes()
        palette_at = PALETTE_OFFSET_BASE + 2 * len(frames)
        palette = data[palette_at:palette_at + 3 * COLOURS]
        colours = {16 + p: bytes(display(v) for v in palette[3 * p:3 * p + 3])
                   for p in range(COLOURS)}
        first = palette_at + 3 * COLOURS
        return [b"".join(colours[value] for value in data[first + f * PIXELS:
                                                         first + (f + 1) * PIXELS])
                for f in range(len(frames))]
    return pipeline, shown, True


def error_and_colours(originals, shown, table):
    squared = 0
    colours = set()
    for original, frame in zip(originals, shown):
        reduced = frame.translate(table)
        squared += sum((a - b) ** 2 for a, b in zip(original, reduced))
        colours.update(reduced[i:i + 3] for i in range(0, len(reduced), 3))
    return squared / (len(originals) * PIXELS * 3), len(colours)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--octree":
        octree_montage(sys.argv[3:], sys.argv[2])
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", type=pathlib.Path)
    parser.add_argument("--convert", default="/usr/bin/convert")
    parser.add_argument("--repeats", default=3, type=int, help="runs of each, the best kept")
    parser.add_argument("--clips", default="series,testsrc2,mandelbrot,zoompan,life")
    args = parser.parse_args()
    binary = args.build / "anipack" / "anipack"

    print(f"{'clip':<16} {'method':<12} {'mse':>9} {'colours':>7} {'time':>9}")
    for clip in args.clips.split(","):
        with tempfile.TemporaryDirectory() as name:
            work = pathlib.Path(name)
            clip_folder = work / "clip"
            clip_folder.mkdir()
            frames = make_clip(clip, clip_folder, args.build, args.convert)
            originals = [rgb_bytes(frame) for frame in frames]
            methods = [("ImageMagick", imagemagick(args.convert, frames, work)),
                       ("ffmpeg", ffmpeg(frames, work)),
                       ("pngquant", pngquant(args.convert, frames, work)),
                       ("PIL octree", octree(frames, work)),
                       ("PIL in-proc", octree_in_process(frames, work)),
                       ("anipack", anipack(binary.resolve(), frames, work))]
            for method, (pipeline, shown, *six_bit) in methods:
                seconds = best_time(pipeline, args.repeats)
                table = UNREDUCED if six_bit else NEAREST_SIX_BITS
                mse, colours = error_and_colours(originals, shown(), table)
                print(f"{clip + f' ({len(frames)})':<16} {method:<12} {mse:9.3f} {colours:7d} "
                      f"{seconds:8.3f}s", flush=True)


if __name__ == "__main__":
    main()
