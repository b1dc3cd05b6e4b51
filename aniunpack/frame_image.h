// A frame of an animation file as a picture: the 256 colours the display
// shows its pixel values with, and its pixel values row by row from the top.
//
// The display keeps pixel values 0..15 for itself and draws them in its 16
// standard colours; the file's palette gives 16..255 with 6-bit components,
// which become 8-bit as (v << 2) | (v >> 4), so 0 stays 0 and 63 becomes 255.
// Unshifting undoes anipack's m: every pixel value is lowered by COLOUR_BASE
// (modulo 256) and each colour moves with its value, so the frame looks the
// same and its values are those of the source pictures.
#pragma once

#include <array>
#include <cstdint>

#include "animation/anim_file.h"

struct DisplayColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const DisplayColour&) const = default;
};

constexpr std::size_t DISPLAY_COLOURS = 256;
using DisplayPalette = std::array<DisplayColour, DISPLAY_COLOURS>;

// A 6-bit palette component (0..63) as an 8-bit one; cannot fail.
constexpr std::uint8_t eightBitComponent(std::uint8_t sixBit) {
  return static_cast<std::uint8_t>(sixBit << 2 | sixBit >> 4);
}

// The colour of every pixel value: 0..15 the standard colours, 16..255 the
// file's `palette`; with `unshift`, colour c sits at c − 16 modulo 256.
DisplayPalette displayPalette(const PaletteBlock& palette, bool unshift);

// The pixel values of `frame`, lowered by COLOUR_BASE with `unshift`, with
// the rows in the order stored or, with `flip`, in the other order; cannot
// fail.
FrameBlock framePixels(const FrameBlock& frame, bool unshift, bool flip);
