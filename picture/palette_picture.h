// Reading a palette picture: its header, its colour map and its pixels.
//
// The reader follows what the header declares: it skips the image ID, places
// the colour map at its first-entry index and accepts 24-bit and 32-bit
// entries. For a picture in the fixed layout (no ID, 256 entries of 24 bits)
// this is the same as reading at the fixed offsets of tga_header.h.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "picture/picture_file.h"
#include "picture/tga_header.h"

struct Colour {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
};

// One colour per pixel value; values the file's colour map does not cover are
// black.
using ColourMap = std::array<Colour, COLOUR_MAP_ENTRIES>;

struct PaletteImage {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool rowsBottomUp = true;
  std::vector<std::uint8_t> pixels;  // width × height, exactly as stored
  std::array<std::uint8_t, COLOUR_MAP_ENTRIES> brightness{};
};

// Reads the 18 header bytes from the start of `file`; bytes the file lacks
// read as 0, so an empty file has image type 0.
TgaHeader readTgaHeader(PictureFile& file);

// Reads the colour map that follows the header (skipping the image ID) into
// `colours`. Entries past index 255 are read and ignored. Returns false when
// the file ends first; the entries read until then are kept, the rest stay
// as they were.
bool readColourMap(PictureFile& file, const TgaHeader& header, ColourMap& colours);

// The mean of each colour's three components, rounded down.
std::array<std::uint8_t, COLOUR_MAP_ENTRIES> brightnessTable(const ColourMap& colours);

enum class PixelRead { Complete, TooShort, OutOfMemory };

// Reads the header's width × height pixels that follow the colour map into
// `pixels`, in pieces of at most 1 MiB. Unless `pixels` already has the
// capacity, the store grows with what arrives (to at most twice that and one
// piece, never past the declared size), so a pipe that ends early costs no
// more than it sent. Returns TooShort at the first short read, OutOfMemory
// when the store cannot grow.
PixelRead readPixels(PictureFile& file, const TgaHeader& header, std::vector<std::uint8_t>& pixels);

// The pixel value at `column`, `row` where row 0 is the picture's top row,
// whatever order the file stores the rows in.
inline std::uint8_t pixelAt(const PaletteImage& image, std::size_t column, std::size_t row) {
  std::size_t storedRow = image.rowsBottomUp ? image.height - 1 - row : row;
  return image.pixels[storedRow * image.width + column];
}
