// How a frame's pixels become the animation's pixel values.
//
// The values are indices into the template's colour map. A frame whose own
// colour map gives every index it uses the template's colour keeps its
// indices; any other frame is packed by colour: each pixel gets the index of
// the animation colour nearest to its own. The animation holds 240 of the
// template's colours, its entries 16..255, or with the shift option its
// entries 0..239 (the shift then raises them to 16..255). Nearest is by the
// squared distance of the 8-bit red, green and blue, and of equally near
// colours the lowest index wins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "animation/anim_file.h"
#include "picture/palette_picture.h"

// True when the two colour maps give every index the same colour.
bool sameColourMap(const ColourMap& a, const ColourMap& b);

// The first index of `frameColours` among `indices` to which it gives
// another colour than `templateColours` does; nullopt when they agree on
// every one.
std::optional<std::uint8_t> firstDisagreement(const ColourMap& frameColours,
                                              const ColourMap& templateColours,
                                              std::span<const std::uint8_t> indices);

class NearestColours {
 public:
  NearestColours(const ColourMap& templateColours, bool shift);

  // The template index of the animation colour nearest to `colour`: 16..255,
  // or 0..239 with the shift option.
  std::uint8_t indexOf(const Colour& colour);

 private:
  static constexpr std::size_t REMEMBERED = 4096;  // a power of two

  std::array<Colour, PALETTE_COLOURS> colours_{};
  std::uint8_t firstIndex_ = COLOUR_BASE;
  // Colours looked up before, by a hash of the colour: frames repeat most of
  // their colours. An entry is 1 << 24 | the colour, or 0 when unused.
  std::array<std::uint32_t, REMEMBERED> rememberedColour_{};
  std::array<std::uint8_t, REMEMBERED> rememberedIndex_{};
};
