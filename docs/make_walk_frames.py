#!/usr/bin/env python3
"""Writes walk000.tga ... walk007.tga, eight 160 x 100 palette TGA pictures
(type 1, 8-bit pixels, 24-bit colour map, bottom row first) of a ball that
rolls across a striped sky, for the README's anipack and aniunpack example.
Usage: make_walk_frames.py [DIRECTORY]"""
import math
import struct
import sys

WIDTH, HEIGHT, FRAMES = 160, 100, 8


def colours():
    # 0..15 are the display's own; the animation's colours are 16..255:
    # 16..127 a sky from deep to pale blue, 128..239 the ball from red to
    # yellow, 240..255 the ground in greens.
    table = [(0, 0, 0)] * 256
    for i in range(16, 128):
        t = (i - 16) / 111
        table[i] = (int(20 + 100 * t), int(40 + 140 * t), int(120 + 130 * t))
    for i in range(128, 240):
        t = (i - 128) / 111
        table[i] = (255, int(40 + 200 * t), int(20 * t))
    for i in range(240, 256):
        table[i] = (30, 100 + 8 * (i - 240), 40)
    return table


def pixel(frame, x, y):
    if y >= 80:
        return 240 + (x // 10 + y // 5) % 16
    cx = 20 + frame * 17
    cy = 60 - 40 * abs(math.sin(frame * math.pi / 4))
    d = math.hypot(x - cx, y - cy)
    if d < 14:
        return 128 + int(111 * (1 - d / 14))
    return 16 + (y * 111) // 80


def write(path, frame, table):
    header = struct.pack("<BBBHHBHHHHBB", 0, 1, 1, 0, 256, 24, 0, 0, WIDTH, HEIGHT, 8, 0)
    body = bytes(c for r, g, b in table for c in (b, g, r))
    rows = [bytes(pixel(frame, x, y) for x in range(WIDTH)) for y in range(HEIGHT)]
    with open(path, "wb") as out:
        out.write(header + body + b"".join(reversed(rows)))


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "."
    table = colours()
    for frame in range(FRAMES):
        write(f"{directory}/walk{frame:03d}.tga", frame, table)


if __name__ == "__main__":
    main()
