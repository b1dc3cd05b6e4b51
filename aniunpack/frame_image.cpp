/*
 * Both functions must be given the same `unshift`, since the palette and the pixels are shifted
 * separately and a value finds its colour only when both moved.
 */
#include "aniunpack/frame_image.h"

DisplayPalette displayPalette(const PaletteBlock& palette, bool unshift) {
  DisplayPalette shown{};
  for (std::size_t value = 0; value < DISPLAY_COLOURS; ++value) {
    DisplayColour colour;
    if (value < COLOUR_BASE) {
      colour =
          DisplayColour{DISPLAY_STANDARD_COLOURS[value].red, DISPLAY_STANDARD_COLOURS[value].green,
                        DISPLAY_STANDARD_COLOURS[value].blue};
    } else {
      // The file's palette starts at value 16, so value 17 reads bytes 3, 4 and 5.
      const std::size_t at = 3 * (value - COLOUR_BASE);
      colour = DisplayColour{eightBitComponent(palette[at]), eightBitComponent(palette[at + 1]),
                             eightBitComponent(palette[at + 2])};
    }
    // Unshifted, value 16 lands at 0 and value 0 wraps to 240.
    shown[unshift ? (value + DISPLAY_COLOURS - COLOUR_BASE) % DISPLAY_COLOURS : value] = colour;
  }
  return shown;
}

FrameBlock framePixels(const FrameBlock& frame, bool unshift, bool flip) {
  FrameBlock pixels{};
  // The cast wraps the subtraction modulo 256: 5 becomes 245, matching the palette's move.
  const std::uint8_t lower = unshift ? COLOUR_BASE : 0;
  for (std::size_t row = 0; row < FRAME_HEIGHT; ++row) {
    const std::size_t from = (flip ? FRAME_HEIGHT - 1 - row : row) * FRAME_WIDTH;
    for (std::size_t column = 0; column < FRAME_WIDTH; ++column)
      pixels[row * FRAME_WIDTH + column] = static_cast<std::uint8_t>(frame[from + column] - lower);
  }
  return pixels;
}
