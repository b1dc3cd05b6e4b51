/*
 * Averages each colour's components, summed as unsigned so that white's 255 + 255 + 255 = 765 fits
 * before the division.
 */
#include "picture/palette_picture.h"

std::array<std::uint8_t, COLOUR_MAP_ENTRIES> brightnessTable(const ColourMap& colours) {
  std::array<std::uint8_t, COLOUR_MAP_ENTRIES> brightness{};
  for (std::size_t c = 0; c < COLOUR_MAP_ENTRIES; ++c) {
    unsigned sum = colours[c].blue + colours[c].green + colours[c].red;
    brightness[c] = static_cast<std::uint8_t>(sum / 3);
  }
  return brightness;
}
