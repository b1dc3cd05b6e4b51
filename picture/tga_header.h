// The 18-byte header of a Truevision TGA file, and where it puts what follows.
//
// The header is followed by the image ID (ID length bytes), the colour map
// (colour-map length entries of entry size bits, blue, green, red and perhaps
// alpha) and the pixels. In the plain palette layout both tools were made for
// (image type 1, uncompressed and colour-mapped, with 8-bit pixels, one
// colour-map index per byte) there is no ID and a full 256-entry, 24-bit
// colour map, so the colour map starts at byte 18 and the pixels at byte 786.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t TGA_HEADER_BYTES = 18;
constexpr std::size_t COLOUR_MAP_ENTRIES = 256;
constexpr std::size_t COLOUR_MAP_OFFSET = TGA_HEADER_BYTES;
constexpr std::size_t COLOUR_MAP_BYTES = COLOUR_MAP_ENTRIES * 3;
constexpr std::size_t PIXEL_DATA_OFFSET = COLOUR_MAP_OFFSET + COLOUR_MAP_BYTES;  // 786

constexpr std::uint8_t PALETTE_IMAGE_TYPE = 1;  // uncompressed, colour-mapped
constexpr std::uint8_t COLOUR_MAP_PRESENT = 1;
constexpr std::uint8_t TOP_DOWN_BIT = 0x20;  // image descriptor: first stored row is the top row

struct TgaHeader {
  std::uint8_t idLength = 0;
  std::uint8_t colourMapType = 0;
  std::uint8_t imageType = 0;
  std::uint16_t firstEntry = 0;
  std::uint16_t colourMapLength = 0;
  std::uint8_t entrySize = 0;  // bits per colour-map entry
  std::uint16_t xOrigin = 0;
  std::uint16_t yOrigin = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t pixelDepth = 0;
  std::uint8_t descriptor = 0;

  // Fills a header from up to 18 bytes; bytes that `bytes` lacks read as 0.
  static TgaHeader decode(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, TGA_HEADER_BYTES> encode() const;

  bool rowsBottomUp() const { return (descriptor & TOP_DOWN_BIT) == 0; }
};

// True for the image types that hold a picture the reader reads: 1, 2 and 3
// (colour-mapped, true colour, grey) and 9, 10 and 11 (the same, run-length
// encoded).
bool isReadableImageType(std::uint8_t imageType);

// Bytes per colour-map entry (entry size rounded up to whole bytes).
std::uint64_t colourMapEntryBytes(const TgaHeader& header);

// File offset of the first pixel byte, after the ID field and the colour map.
std::uint64_t pixelDataOffset(const TgaHeader& header);
