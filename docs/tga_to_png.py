#!/usr/bin/env python3
"""Writes a palette TGA picture (type 1, 8-bit pixels, 24/32-bit colour map)
as a PNG, for showing pictures in the README. Usage: tga_to_png.py IN.tga OUT.png"""
import struct
import sys
import zlib


def read_tga(path):
    data = open(path, "rb").read()
    (id_length, map_type, image_type, first, length, entry_bits,
     _, _, width, height, depth, descriptor) = struct.unpack("<BBBHHBHHHHBB", data[:18])
    if image_type != 1 or map_type != 1 or depth != 8 or entry_bits not in (24, 32):
        sys.exit(f"{path}: not an 8-bit colour-mapped TGA picture")
    entry = entry_bits // 8
    at = 18 + id_length
    colours = [(0, 0, 0)] * 256
    for i in range(length):
        if first + i < 256:
            b, g, r = data[at + i * entry: at + i * entry + 3]
            colours[first + i] = (r, g, b)
    at += length * entry
    rows = [data[at + y * width: at + (y + 1) * width] for y in range(height)]
    if not descriptor & 0x20:
        rows.reverse()
    return width, height, [bytes(c for p in row for c in colours[p]) for row in rows]


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in rows)
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    open(path, "wb").write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    write_png(sys.argv[2], *read_tga(sys.argv[1]))
