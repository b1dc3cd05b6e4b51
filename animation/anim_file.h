// The animation file: a 52-byte header, a table of block sizes, one palette of
// 240 colours with 6-bit components, then every frame as a raw 160 × 100
// block of pixel values.
//
// The display that plays these files keeps pixel values 0..15 for itself, so
// the palette describes only the values COLOUR_BASE..255: entry p is the
// colour of pixel value COLOUR_BASE + p. All integers are 16-bit
// little-endian. The file records nothing else about the frames (not which
// are the start part and which the loop, not a speed, not a row order).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "picture/palette_picture.h"

constexpr std::size_t FRAME_WIDTH = 160;
constexpr std::size_t FRAME_HEIGHT = 100;
constexpr std::size_t FRAME_BYTES = FRAME_WIDTH * FRAME_HEIGHT;  // 16000
constexpr std::size_t PALETTE_COLOURS = 240;
constexpr std::size_t PALETTE_BYTES = PALETTE_COLOURS * 3;  // 720
constexpr std::uint8_t COLOUR_BASE = 16;

// The colours the display shows for pixel values 0..COLOUR_BASE − 1, its
// own, whatever the palette says.
constexpr std::array<Colour, COLOUR_BASE> DISPLAY_STANDARD_COLOURS = {{
    {.blue = 0x00, .green = 0x00, .red = 0x00},
    {.blue = 0xAA, .green = 0x00, .red = 0x00},
    {.blue = 0x00, .green = 0xAA, .red = 0x00},
    {.blue = 0xAA, .green = 0xAA, .red = 0x00},
    {.blue = 0x00, .green = 0x00, .red = 0xAA},
    {.blue = 0xAA, .green = 0x00, .red = 0xAA},
    {.blue = 0x00, .green = 0x55, .red = 0xAA},
    {.blue = 0xAA, .green = 0xAA, .red = 0xAA},
    {.blue = 0x55, .green = 0x55, .red = 0x55},
    {.blue = 0xFF, .green = 0x55, .red = 0x55},
    {.blue = 0x55, .green = 0xFF, .red = 0x55},
    {.blue = 0xFF, .green = 0xFF, .red = 0x55},
    {.blue = 0x55, .green = 0x55, .red = 0xFF},
    {.blue = 0xFF, .green = 0x55, .red = 0xFF},
    {.blue = 0x55, .green = 0xFF, .red = 0xFF},
    {.blue = 0xFF, .green = 0xFF, .red = 0xFF},
}};
constexpr std::size_t ANIM_HEADER_BYTES = 52;
constexpr std::size_t FRAME_BYTES_ENTRY_BYTES = 2;  // one 16-bit size per frame
constexpr std::uint8_t PALETTE_COMPONENT_MAX = 63;  // components are 6-bit

// Where the palette block of a file of `frames` frames starts: after the
// header and the frameBytes table.
constexpr std::uint64_t paletteBlockOffset(std::uint32_t frames) {
  return ANIM_HEADER_BYTES + std::uint64_t{frames} * FRAME_BYTES_ENTRY_BYTES;
}

// Where frame block `frame` of a file of `frames` frames starts.
constexpr std::uint64_t frameBlockOffset(std::uint32_t frames, std::uint32_t frame) {
  return paletteBlockOffset(frames) + PALETTE_BYTES + std::uint64_t{frame} * FRAME_BYTES;
}

// The length of a file of `frames` frames: 772 + 16002 × frames.
constexpr std::uint64_t animFileLength(std::uint32_t frames) {
  return frameBlockOffset(frames, frames);
}

using PaletteBlock = std::array<std::uint8_t, PALETTE_BYTES>;
using FrameBlock = std::array<std::uint8_t, FRAME_BYTES>;

struct AnimHeader {
  std::uint16_t loopFrames = 0;
  std::uint16_t startFrames = 0;
  std::uint16_t paletteBytes = PALETTE_BYTES;

  // The number of frame blocks that follow: the two counts' sum modulo 65536.
  std::uint16_t frames() const { return static_cast<std::uint16_t>(loopFrames + startFrames); }

  // The 52 header bytes in file order; cannot fail.
  std::array<std::uint8_t, ANIM_HEADER_BYTES> encode() const;

  // The fields read from the 52 header bytes; the signature and the reserved
  // bytes are not looked at (see hasAnimSignature). Cannot fail.
  static AnimHeader decode(std::span<const std::uint8_t, ANIM_HEADER_BYTES> bytes);
};

// True when `bytes` start with the signature "MURVO" and the end-of-text
// byte 0x1A; false for anything shorter.
bool hasAnimSignature(std::span<const std::uint8_t> bytes);

// The frameBytes table that follows the header: `frames` entries, each the
// size of one frame block (FRAME_BYTES); empty for no frames.
std::vector<std::uint8_t> encodeFrameBytesTable(std::uint16_t frames);

// The palette block from a picture's colour map: colours 16..255, or 0..239
// when `shift` is on (the frames' values are then raised by COLOUR_BASE to
// match), each turned from blue, green, red into red, green, blue of 0..63.
PaletteBlock convertPalette(const ColourMap& colours, bool shift);

// `shifted` becomes `raw` with every value raised by COLOUR_BASE modulo 256,
// so source colour c is drawn with palette entry c; cannot fail.
void shiftFrame(const FrameBlock& raw, FrameBlock& shifted);
