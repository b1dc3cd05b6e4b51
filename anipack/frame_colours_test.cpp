#include "anipack/frame_colours.h"

#include <gtest/gtest.h>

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
