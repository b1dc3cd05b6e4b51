/*
 * Compares a frame's colour map with the template's and finds the nearest animation colour for a
 * single colour. NearestColours copies its 240 candidates once, then answers from a table of
 * earlier results or by a full search that fills it.
 */
#include "anipack/frame_colours.h"

#include <limits>

namespace {

std::uint32_t squaredDistance(const Colour& a, const Colour& b) {
  const int red = a.red - b.red;
  const int green = a.green - b.green;
  const int blue = a.blue - b.blue;
  return static_cast<std::uint32_t>(red * red + green * green + blue * blue);
}

}  // namespace

bool sameColourMap(const ColourMap& a, const ColourMap& b) { return a == b; }

std::optional<std::uint8_t> firstDisagreement(const ColourMap& frameColours,
                                              const ColourMap& templateColours,
                                              std::span<const std::uint8_t> indices) {
  std::array<bool, COLOUR_MAP_ENTRIES> checked{};
  std::optional<std::uint8_t> first;
  for (std::uint8_t index : indices) {
    if (checked[index]) continue;
    checked[index] = true;
    // Compares index values, not positions: with 200 and 9 both differing, 9 is returned although
    // 200 comes first.
    if (frameColours[index] != templateColours[index] && (!first || index < *first)) first = index;
  }
  return first;
}

NearestColours::NearestColours(const ColourMap& templateColours, bool shift)
    : firstIndex_(shift ? 0 : COLOUR_BASE) {
  for (std::size_t p = 0; p < PALETTE_COLOURS; ++p) colours_[p] = templateColours[firstIndex_ + p];
}

std::uint8_t NearestColours::indexOf(const Colour& colour) {
  // Bit 24 keeps the key of black from equalling the 0 of an unused entry.
  const std::uint32_t key = 1u << 24 | static_cast<std::uint32_t>(colour.red) << 16 |
                            static_cast<std::uint32_t>(colour.green) << 8 | colour.blue;
  // The product wraps at 32 bits and its top 12 bits pick one of the 4096 slots.
  const std::size_t slot = (key * 2654435761u >> 20) & (REMEMBERED - 1);
  if (rememberedColour_[slot] == key) return rememberedIndex_[slot];

  std::size_t best = 0;
  std::uint32_t bestDistance = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t p = 0; p < PALETTE_COLOURS; ++p) {
    const std::uint32_t distance = squaredDistance(colour, colours_[p]);
    if (distance < bestDistance) {  // strictly nearer: the lowest index keeps a tie
      best = p;
      bestDistance = distance;
    }
  }
  const auto index = static_cast<std::uint8_t>(firstIndex_ + best);
  // A colour that shares the slot is overwritten, which costs only another search later.
  rememberedColour_[slot] = key;
  rememberedIndex_[slot] = index;
  return index;
}
