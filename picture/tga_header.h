// The header of a palette picture: an uncompressed, colour-mapped Truevision
// TGA file with 8-bit pixels.
//
// The 18 header bytes are followed by the image ID (ID length bytes), the
// colour map (colour-map length entries of entry size bits, blue, green, red
// and perhaps alpha) and the pixels, one colour-map index per byte. In the
// layout both tools were made for there is no ID and a full 256-entry, 24-bit
// colour map, so the colour map starts at byte 18 and the pixels at byte 786.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

// True when the image type is 1, the only type the tools read.
inline bool isUncompressedPalette(const TgaHeader& header) {
  return header.imageType == PALETTE_IMAGE_TYPE;
}

// For a header of image type 1: what the reader cannot handle, worded to follow
// "NAME cannot be read: " (no colour map, an entry size other than 24 or 32
// bits, a pixel depth other than 8), or nullopt when the picture can be read.
std::optional<std::string> headerProblem(const TgaHeader& header);

// Bytes per colour-map entry (entry size rounded up to whole bytes).
std::uint64_t colourMapEntryBytes(const TgaHeader& header);

// File offset of the first pixel byte, after the ID field and the colour map.
std::uint64_t pixelDataOffset(const TgaHeader& header);

// The file length that the header declares: up to the last pixel byte.
std::uint64_t declaredFileLength(const TgaHeader& header);
