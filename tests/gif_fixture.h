// GIF files built in memory by giflib's encoder, for the tests of the GIF
// frame reader and its fuzz seeds: a screen with or without a global colour
// table, and images with their offsets, local tables, interlacing and
// graphic control blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/palette_picture.h"

struct GifImageFixture {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool interlaced = false;             // the rows written in the four passes
  std::vector<Colour> localColours{};  // empty: none; else 2, 4, ..., 256 entries
  std::vector<std::uint8_t> pixels{};  // width × height, rows from the top
  // A graphic control block before the image, with these fields.
  bool control = false;
  int disposal = 0;      // 0 unspecified, 1 leave, 2 background, 3 previous
  int transparent = -1;  // the transparent index; -1 for none
  std::uint16_t delay = 0;
};

struct GifFixture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<Colour> globalColours;  // empty: none; else 2, 4, ..., 256 entries
  std::uint8_t background = 0;        // the background index
  std::vector<GifImageFixture> images;
};

// The bytes of the GIF89a file `fixture` describes, ended by the trailer.
// Throws std::logic_error when giflib's encoder refuses it (for an image
// with no colour table at all: see withoutGlobalColourTable).
std::vector<std::uint8_t> gifFile(const GifFixture& fixture);

// `gif` with its global colour table taken out, the flag that announced it
// cleared: a GIF whose images without a table of their own have none.
std::vector<std::uint8_t> withoutGlobalColourTable(std::vector<std::uint8_t> gif);

// Offset of the first byte of LZW data of the first image in `gif` (after
// its descriptor, local table and code size), for damaging it.
std::size_t firstImageDataOffset(const std::vector<std::uint8_t>& gif);
