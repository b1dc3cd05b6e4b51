#!/usr/bin/python3
"""Writes the BMP, JPEG, WebP and GIF fixtures of picture_kinds_test into a
directory, each made by the programs people make them with (Pillow,
ImageMagick's convert, cjpeg, cwebp) or, for what none of them writes (RLE4,
top-down rows, damaged headers), by the small writers below; and beside each,
NAME.rgb, its pixels as Pillow reads them (upright, for a JPEG with an EXIF
orientation), red, green, blue from the top row. index.txt lists
"NAME WIDTH HEIGHT" for each.

Usage: make_picture_fixtures.py DIRECTORY
"""
import io
import os
import random
import struct
import subprocess
import sys

from PIL import Image, ImageOps

CONVERT = "/usr/bin/convert"


def photo(width, height, seed):
    """A picture of smooth gradients and some noise, as photos are."""
    rng = random.Random(seed)
    im = Image.new("RGB", (width, height))
    im.putdata([((x * 255) // max(1, width - 1) ^ rng.randrange(32),
                 (y * 255) // max(1, height - 1),
                 ((x + y) * 7 + rng.randrange(64)) & 255)
                for y in range(height) for x in range(width)])
    return im


def rle4(pixels, width, height, palette):
    """A 4-bit run-length encoded BMP of `pixels` (rows from the top), stored
    bottom row first: encoded runs of two alternating values, absolute runs
    of an even count, an end of line after each row and an end of bitmap."""
    data = bytearray()
    for y in reversed(range(height)):
        row = pixels[y * width:(y + 1) * width]
        x = 0
        while x < width:
            # An absolute run of 4 where the next four differ, else a run.
            if x + 4 <= width and len(set(row[x:x + 4])) == 4:
                data += bytes([0, 4, row[x] << 4 | row[x + 1], row[x + 2] << 4 | row[x + 3]])
                x += 4
                continue
            a = row[x]
            b = row[x + 1] if x + 1 < width else 0
            n = 1
            while x + n < width and n < 255 and row[x + n] == (a if n % 2 == 0 else b):
                n += 1
            data += bytes([n, a << 4 | b])
            x += n
        data += b"\0\0"
    data[-2:] = b"\0\1"
    table = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 2, len(data), 2835, 2835,
                       len(palette), 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + table + data


def top_down(bmp):
    """A 24-bit BMP turned into one stored top row first: the same pixels,
    the rows reversed and the height negative."""
    offset = struct.unpack_from("<I", bmp, 10)[0]
    width, height = struct.unpack_from("<ii", bmp, 18)
    stride = (width * 3 + 3) // 4 * 4
    rows = [bmp[offset + r * stride:offset + (r + 1) * stride] for r in range(height)]
    out = bytearray(bmp[:offset]) + b"".join(reversed(rows))
    struct.pack_into("<i", out, 22, -height)
    return bytes(out)


def bit_fields_444(im):
    """A 16-bit BMP with 4-bit fields (a 56-byte header), which Pillow does
    not read: its pixels are given here by the formula."""
    width, height = im.size
    stride = (width * 2 + 3) // 4 * 4
    rows = []
    expected = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            r, g, b = im.getpixel((x, y))
            v = (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4)
            row += struct.pack("<H", v)
            expected.append(tuple((c >> 4) * 255 // 15 for c in (r, g, b)))
        rows.append(bytes(row) + b"\0" * (stride - len(row)))
    data = b"".join(reversed(rows))
    offset = 14 + 56
    info = struct.pack("<IiiHHIIiiIIIIII", 56, width, height, 1, 16, 3, len(data), 0, 0, 0, 0,
                       0x0F00, 0x00F0, 0x000F, 0xF000)
    pic = Image.new("RGB", (width, height))
    pic.putdata(expected)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + data, pic


def longer_header(bmp, size):
    """A BMP with a 40-byte header given a later version's `size`-byte one,
    its added fields (masks, colour space) zero, the pixels moved on."""
    offset = struct.unpack_from("<I", bmp, 10)[0] + size - 40
    out = bytearray(bmp[:14 + 40]) + bytes(size - 40) + bmp[14 + 40:]
    struct.pack_into("<I", out, 10, offset)
    struct.pack_into("<I", out, 14, size)
    struct.pack_into("<I", out, 2, len(out))
    return bytes(out)


def rgb555(im):
    """A 16-bit BMP without bit fields (a 40-byte header, compression 0): 5
    bits each of red, green and blue, as Pillow reads them too."""
    width, height = im.size
    stride = (width * 2 + 3) // 4 * 4
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            r, g, b = im.getpixel((x, y))
            row += struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
        rows.append(bytes(row) + b"\0" * (stride - len(row)))
    data = b"".join(reversed(rows))
    offset = 14 + 40
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 16, 0, len(data), 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + data


def run(*command, stdin=None):
    return subprocess.run(command, input=stdin, stdout=subprocess.PIPE, check=True).stdout


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    index = []

    def keep(name, data, pixels=None):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        if pixels is None:
            pixels = Image.open(io.BytesIO(data))
            if name.endswith(".jpg"):
                pixels = ImageOps.exif_transpose(pixels)
        pixels = pixels.convert("RGB")
        if name.startswith("cjpeg-"):
            # Pillow decodes through libjpeg as djpeg does, byte for byte.
            ppm = run("djpeg", "-pnm", stdin=data)
            djpeg = Image.open(io.BytesIO(ppm)).convert("RGB")
            assert djpeg.tobytes() == pixels.tobytes(), name
        with open(os.path.join(out, name + ".rgb"), "wb") as f:
            f.write(pixels.tobytes())
        index.append("%s %d %d" % (name, pixels.size[0], pixels.size[1]))

    def saved(im, fmt, **options):
        buffer = io.BytesIO()
        im.save(buffer, fmt, **options)
        return buffer.getvalue()

    im = photo(37, 23, 1)
    png = saved(im, "PNG")
    ppm = saved(im, "PPM")
    palette8 = im.quantize(200)
    palette16 = im.quantize(16)
    mono = im.convert("1")

    # BMP: Pillow's (40-byte headers) and ImageMagick's (other versions).
    keep("pillow-24.bmp", saved(im, "BMP"))
    keep("pillow-8.bmp", saved(palette8, "BMP"))
    keep("pillow-1.bmp", saved(mono, "BMP"))
    keep("pillow-grey.bmp", saved(im.convert("L"), "BMP"))
    with_alpha = im.copy()
    with_alpha.putalpha(128)
    keep("pillow-32.bmp", saved(with_alpha, "BMP"))
    # Pillow reads no 52-byte header: its pixels are the picture's own.
    keep("writer-header-52.bmp", longer_header(saved(im, "BMP"), 52), im)
    for size in (64, 108):
        keep("writer-header-%d.bmp" % size, longer_header(saved(im, "BMP"), size))
    keep("writer-header-64-8.bmp", longer_header(saved(palette8, "BMP"), 64))
    keep("magick-v5-24.bmp", run(CONVERT, "png:-", "bmp:-", stdin=png))
    keep("magick-v3-24.bmp", run(CONVERT, "png:-", "bmp3:-", stdin=png))
    keep("magick-os2-24.bmp", run(CONVERT, "png:-", "bmp2:-", stdin=png))
    keep("magick-os2-8.bmp", run(CONVERT, "png:-", "-type", "palette", "bmp2:-",
                                 stdin=saved(palette8, "PNG")))
    keep("magick-4.bmp", run(CONVERT, "png:-", "-type", "palette", "bmp3:-",
                             stdin=saved(palette16, "PNG")))
    keep("magick-rle8.bmp", run(CONVERT, "png:-", "-type", "palette", "-compress", "RLE",
                                "bmp3:-", stdin=saved(palette8, "PNG")))
    keep("magick-565.bmp", run(CONVERT, "png:-", "-define", "bmp:subtype=RGB565", "bmp:-",
                               stdin=png))
    keep("magick-555.bmp", run(CONVERT, "png:-", "-define", "bmp:subtype=RGB555", "bmp:-",
                               stdin=png))
    keep("magick-32.bmp", run(CONVERT, "png:-", "-alpha", "on", "-define",
                              "bmp:subtype=ARGB8888", "bmp:-", stdin=png))
    rgb = list(palette16.getdata())
    colours = palette16.getpalette()[:48]
    palette = [tuple(colours[3 * i:3 * i + 3]) for i in range(16)]
    keep("writer-rle4.bmp", rle4(rgb, 37, 23, palette))
    keep("writer-top-down.bmp", top_down(saved(im, "BMP")))
    keep("writer-16.bmp", rgb555(im))
    data, pic = bit_fields_444(im)
    keep("writer-444.bmp", data, pic)

    # JPEG: cjpeg's processes and samplings, Pillow's CMYK, EXIF orientations.
    keep("cjpeg-baseline.jpg", run("cjpeg", "-quality", "85", stdin=ppm))
    keep("cjpeg-444.jpg", run("cjpeg", "-sample", "1x1", stdin=ppm))
    keep("cjpeg-progressive.jpg", run("cjpeg", "-progressive", stdin=ppm))
    keep("cjpeg-arithmetic.jpg", run("cjpeg", "-arithmetic", stdin=ppm))
    keep("cjpeg-arithmetic-progressive.jpg", run("cjpeg", "-arithmetic", "-progressive",
                                                 stdin=ppm))
    keep("cjpeg-restarts.jpg", run("cjpeg", "-restart", "1", "-optimize", stdin=ppm))
    scans = os.path.join(out, "scans.txt")
    with open(scans, "w") as f:
        f.write("0;\n1;\n2;\n")  # one component a scan: sequential, not interleaved
    keep("cjpeg-three-scans.jpg", run("cjpeg", "-scans", scans, stdin=ppm))
    os.remove(scans)
    keep("cjpeg-grey.jpg", run("cjpeg", "-grayscale", stdin=ppm))
    keep("cjpeg-rgb.jpg", run("cjpeg", "-rgb", stdin=ppm))
    cmyk = saved(im.convert("CMYK"), "JPEG", quality=90)
    keep("pillow-cmyk-adobe.jpg", cmyk)
    # The same data without its Adobe marker: taken as CMYK, not inverted.
    at = cmyk.find(b"\xff\xee")
    length = struct.unpack_from(">H", cmyk, at + 2)[0]
    plain = cmyk[:at] + cmyk[at + 2 + length:]
    # Pillow inverts every CMYK JPEG; without the marker the inks are taken
    # as stored, R = round((255 - C) x (255 - K) / 255) and so on.
    inks = Image.open(io.BytesIO(plain))
    stored = [tuple(255 - v for v in p) for p in inks.getdata()]
    shown = Image.new("RGB", inks.size)
    shown.putdata([tuple((2 * (255 - p[c]) * (255 - p[3]) + 255) // 510 for c in range(3))
                   for p in stored])
    keep("pillow-cmyk-plain.jpg", plain, shown)
    keep("magick-cmyk.jpg", run(CONVERT, "png:-", "-colorspace", "CMYK", "jpg:-", stdin=png))
    # libjpeg's colour space 11, YCCK, which libjpeg gives back as CMYK.
    ycck = run(CONVERT, "png:-", "-colorspace", "CMYK", "-define", "jpeg:colorspace=11", "jpg:-",
               stdin=png)
    assert ycck[ycck.find(b"\xff\xee") + 15] == 2, "an Adobe marker saying YCCK"
    keep("magick-ycck.jpg", ycck)
    tall = photo(19, 31, 2)
    for orientation in range(1, 9):
        exif = Image.Exif()
        exif[0x0112] = orientation
        keep("pillow-orientation-%d.jpg" % orientation, saved(tall, "JPEG", exif=exif))

    # WebP: cwebp's lossy and lossless, Pillow's animation.
    path = os.path.join(out, "source.png")
    with open(path, "wb") as f:
        f.write(png)
    keep("cwebp-lossy.webp", run("cwebp", "-quiet", "-q", "80", path, "-o", "-"))
    keep("cwebp-lossless.webp", run("cwebp", "-quiet", "-lossless", path, "-o", "-"))
    alpha = im.copy()
    alpha.putalpha(Image.linear_gradient("L").resize(im.size))
    alpha_path = os.path.join(out, "alpha.png")
    alpha.save(alpha_path)
    keep("cwebp-alpha.webp", run("cwebp", "-quiet", "-q", "90", "-exact", alpha_path, "-o", "-"))
    frames = [photo(24, 16, s) for s in (3, 4, 5)]
    keep("pillow-animated.webp", saved(frames[0], "WEBP", save_all=True,
                                       append_images=frames[1:], duration=100, lossless=True))

    # GIF: Pillow's still and animation, ImageMagick's with a local table.
    keep("pillow.gif", saved(palette8, "GIF"))
    gif_frames = [f.quantize(64) for f in frames]
    keep("pillow-animated.gif", saved(gif_frames[0], "GIF", save_all=True,
                                      append_images=gif_frames[1:], duration=100))
    keep("magick-offset.gif", run(CONVERT, "-size", "30x20", "xc:navy", "png:-", "-geometry",
                                  "+5+4", "-composite", "gif:-",
                                  stdin=saved(photo(12, 9, 6).quantize(8), "PNG")))

    os.remove(path)
    os.remove(alpha_path)
    with open(os.path.join(out, "index.txt"), "w") as f:
        f.write("\n".join(index) + "\n")


main()
