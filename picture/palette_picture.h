// What both tools take from a picture with a colour map: its colours, and
// the picture as picsound's synthesis reads it.
//
// A PaletteImage holds one byte per pixel as the rows are stored, either a
// colour-map index or (for a picture without a colour map) a brightness,
// with the table that gives each byte its brightness; pixelAt reads it from
// the top row down whatever the stored row order. picture.h fills it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/tga_header.h"

struct Colour {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  bool operator==(const Colour&) const = default;
};

// One colour per pixel value; values the file's colour map does not cover are
// black.
using ColourMap = std::array<Colour, COLOUR_MAP_ENTRIES>;

struct PaletteImage {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool rowsBottomUp = true;
  std::vector<std::uint8_t> pixels;  // width × height, in stored row order
  std::array<std::uint8_t, COLOUR_MAP_ENTRIES> brightness{};
};

// The mean of each colour's three components, rounded down.
std::array<std::uint8_t, COLOUR_MAP_ENTRIES> brightnessTable(const ColourMap& colours);

// The pixel value at `column`, `row` where row 0 is the picture's top row,
// whatever order the file stores the rows in.
inline std::uint8_t pixelAt(const PaletteImage& image, std::size_t column, std::size_t row) {
  std::size_t storedRow = image.rowsBottomUp ? image.height - 1 - row : row;
  return image.pixels[storedRow * image.width + column];
}
