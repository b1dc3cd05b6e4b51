#include "anipack/frame_colours.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Every entry black but those given.
ColourMap coloursWith(const std::vector<std::pair<std::size_t, Colour>>& entries) {
  ColourMap colours{};
  for (const auto& [index, colour] : entries) colours[index] = colour;
  return colours;
}

TEST(NearestColours, NearestByRedGreenBlueTheLowestIndexWinningATie) {
  // Blue, green, red as the colour map stores them.
  const ColourMap colours = coloursWith({{3, Colour{0, 0, 255}},
                                         {20, Colour{0, 0, 250}},
                                         {30, Colour{10, 0, 240}},
                                         {40, Colour{10, 0, 240}},
                                         {245, Colour{0, 0, 255}},
                                         {250, Colour{255, 255, 255}}});
  NearestColours plain(colours, false);
  EXPECT_EQ(plain.indexOf(Colour{0, 0, 255}), 245);  // entry 3 is not in the animation
  EXPECT_EQ(plain.indexOf(Colour{0, 0, 251}), 20);
  EXPECT_EQ(plain.indexOf(Colour{10, 0, 240}), 30);  // 30 and 40 alike
  EXPECT_EQ(plain.indexOf(Colour{10, 0, 240}), 30);  // and again, remembered
  EXPECT_EQ(plain.indexOf(Colour{200, 200, 200}), 250);
  // Black is entry 16, the first of the many black ones.
  EXPECT_EQ(plain.indexOf(Colour{1, 1, 1}), 16);
  // Red 253, green 2 is 9 + 4 from entry 20 and 4 + 4 from entry 245.
  EXPECT_EQ(plain.indexOf(Colour{0, 2, 253}), 245);

  NearestColours shifted(colours, true);
  EXPECT_EQ(shifted.indexOf(Colour{0, 0, 255}), 3);  // entries 0..239: 245 is not
  EXPECT_EQ(shifted.indexOf(Colour{1, 1, 1}), 0);
  EXPECT_EQ(shifted.indexOf(Colour{200, 200, 200}), 30);  // 250 is not either
}

// The nearest colour as a search of all 240 finds it, the lowest index
// keeping a tie: what the tables must give for every colour.
std::uint8_t searchedIndex(const ColourMap& colours, bool shift, const Colour& colour) {
  const std::size_t first = shift ? 0 : COLOUR_BASE;
  std::size_t best = first;
  int bestDistance = std::numeric_limits<int>::max();
  for (std::size_t index = first; index < first + PALETTE_COLOURS; ++index) {
    const int red = colour.red - colours[index].red;
    const int green = colour.green - colours[index].green;
    const int blue = colour.blue - colours[index].blue;
    const int distance = red * red + green * green + blue * blue;
    if (distance < bestDistance) {
      best = index;
      bestDistance = distance;
    }
  }
  return static_cast<std::uint8_t>(best);
}

Colour colourOfKey(std::uint32_t key) {
  return Colour{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                static_cast<std::uint8_t>(key >> 16)};
}

struct PaletteCase {
  std::string name;
  ColourMap colours;
};

std::vector<PaletteCase> paletteCases() {
  std::vector<PaletteCase> cases;
  std::mt19937 random(31);
  const auto component = [&] { return static_cast<std::uint8_t>(random()); };
  ColourMap scattered{};
  for (Colour& colour : scattered) colour = Colour{component(), component(), component()};
  cases.push_back({"scattered", scattered});
  // A lattice 50 apart: every colour halfway between two is a tie, on the
  // edges of the cells and blocks the lists are made for.
  ColourMap lattice{};
  std::size_t at = 0;
  for (int red = 0; red <= 250; red += 50)
    for (int green = 0; green <= 250; green += 50)
      for (int blue = 0; blue <= 250; blue += 50)
        lattice[COLOUR_BASE + at++] =
            Colour{static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                   static_cast<std::uint8_t>(red)};
  cases.push_back({"lattice", lattice});
  // Crowded into one corner and repeated: many equal colours, many ties.
  ColourMap crowded{};
  for (std::size_t index = 0; index < COLOUR_MAP_ENTRIES; ++index)
    crowded[index] = Colour{static_cast<std::uint8_t>(100 + index % 3),
                            static_cast<std::uint8_t>(100 + index / 3 % 3),
                            static_cast<std::uint8_t>(102 - index / 9 % 3)};
  cases.push_back({"crowded", crowded});
  // One colour in a palette otherwise black, as a shared palette of few
  // colours leaves it.
  ColourMap lone{};
  lone[200] = Colour{10, 200, 30};
  cases.push_back({"lone", lone});
  // Two colours alike but for one unit: ties across a cell's whole width.
  ColourMap pair{};
  pair[COLOUR_BASE + 7] = Colour{64, 64, 64};
  pair[COLOUR_BASE + 3] = Colour{64, 64, 66};
  cases.push_back({"pair", pair});
  // A colour whose nearest point of the first cell, its corner (3, 3, 3), is
  // as far as that corner is from black, the colour whose furthest point of
  // the cell is nearest: it is a candidate by a hair, and wins the tie there.
  ColourMap corner{};
  for (Colour& colour : corner) colour = Colour{255, 255, 255};
  for (std::size_t first : {std::size_t{0}, std::size_t{COLOUR_BASE}}) {
    corner[first] = Colour{6, 6, 6};
    corner[first + 1] = Colour{0, 0, 0};
  }
  cases.push_back({"corner", corner});
  return cases;
}

// The tables give the searched index for a dense sample of all colours
// (every 127th key) and for every colour near where the lattice's ties lie,
// with and without the shift, asked twice (the second time from the table),
// and so do the cells' lists alone, without the table.
TEST(NearestColours, TheTablesGiveTheSearchedIndexForEveryColourSampled) {
  std::vector<std::uint32_t> keys;
  for (std::uint32_t key = 0; key < (1u << 24); key += 127) keys.push_back(key);
  for (int red = 0; red <= 255; ++red)
    for (int green = 24; green <= 26; ++green)
      for (int blue = 74; blue <= 76; ++blue)
        keys.push_back(static_cast<std::uint32_t>(red << 16 | green << 8 | blue));
  for (int red = 23; red <= 27; ++red)
    for (int green = 0; green <= 255; green += 25)
      for (int blue = 0; blue <= 255; ++blue)
        keys.push_back(static_cast<std::uint32_t>(red << 16 | green << 8 | blue));
  for (std::uint32_t key = 0; key < (1u << 24); key += 1u << 16)
    for (std::uint32_t low = 0; low < 8 * 256; low += 256)
      for (std::uint32_t blue = 0; blue < 8; ++blue) keys.push_back(key + low + blue);
  for (const PaletteCase& palette : paletteCases()) {
    for (bool shift : {false, true}) {
      std::vector<std::uint8_t> searched;
      searched.reserve(keys.size());
      for (std::uint32_t key : keys)
        searched.push_back(searchedIndex(palette.colours, shift, colourOfKey(key)));
      for (bool table : {true, false}) {
        NearestColours nearest = table ? NearestColours(palette.colours, shift)
                                       : NearestColours::withoutTable(palette.colours, shift);
        for (int round = 0; round < 2; ++round) {
          std::size_t differing = 0;
          for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::uint8_t index = nearest.indexOf(colourOfKey(keys[k]));
            if (index == searched[k]) continue;
            if (differing++ == 0)
              ADD_FAILURE() << palette.name << (shift ? " shifted" : "")
                            << (table ? "" : " without the table") << ": colour " << keys[k]
                            << " gives " << int{index} << ", not " << int{searched[k]};
          }
          EXPECT_EQ(differing, 0u) << palette.name;
        }
      }
    }
  }
}

TEST(FirstDisagreement, OnlyTheIndicesUsedCount) {
  const ColourMap templateColours = coloursWith({{5, Colour{1, 2, 3}}, {9, Colour{4, 5, 6}}});
  ColourMap frameColours = templateColours;
  frameColours[200] = Colour{7, 7, 7};
  frameColours[9] = Colour{4, 5, 7};
  const std::vector<std::uint8_t> unchanged = {5, 5, 0, 17};
  EXPECT_EQ(firstDisagreement(frameColours, templateColours, unchanged), std::nullopt);
  const std::vector<std::uint8_t> both = {200, 5, 9, 200};
  EXPECT_EQ(firstDisagreement(frameColours, templateColours, both), 9);
  EXPECT_EQ(firstDisagreement(frameColours, templateColours, {}), std::nullopt);
}

}  // namespace
