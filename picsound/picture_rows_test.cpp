#include "picsound/picture_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A picture of random indices, stored in either row order, with a
// brightness table of its own.
PaletteImage randomImage(std::uint16_t width, std::uint16_t height, bool bottomUp, unsigned seed) {
  std::mt19937 random(seed);
  PaletteImage image;
  image.width = width;
  image.height = height;
  image.rowsBottomUp = bottomUp;
  image.pixels.resize(std::size_t{width} * height);
  for (std::uint8_t& p : image.pixels) p = static_cast<std::uint8_t>(random());
  for (std::uint8_t& b : image.brightness) b = static_cast<std::uint8_t>(random());
  return image;
}

// Target row r's pixel in column c, as the formula says it, summed over
// every source row y.
std::uint8_t expected(const PaletteImage& image, std::uint64_t n, std::uint64_t r, std::size_t c,
                      bool negate) {
  const std::uint64_t h = image.height;
  std::uint64_t sum = 0;
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::int64_t high = static_cast<std::int64_t>(std::min((y + 1) * n, (r + 1) * h));
    const std::int64_t low = static_cast<std::int64_t>(std::max(y * n, r * h));
    const std::uint64_t overlap = static_cast<std::uint64_t>(std::max<std::int64_t>(0, high - low));
    sum += overlap * image.brightness[pixelAt(image, c, y)];
  }
  const auto b = static_cast<std::uint8_t>((2 * sum + h) / (2 * h));
  return negate ? static_cast<std::uint8_t>(255 - b) : b;
}

TEST(PictureRows, RowsAndNegateFollowTheFormula) {
  struct Case {
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t rows;
  };
  const Case cases[] = {
      {5, 7, 1},  {5, 7, 3}, {5, 7, 6},    {5, 7, 7},     {5, 7, 8},
      {3, 7, 20}, {4, 1, 9}, {2, 240, 17}, {3, 2, 65535}, {1, 1000, 999},
  };
  for (const Case& c : cases)
    for (bool bottomUp : {false, true})
      for (bool negate : {false, true}) {
        SCOPED_TRACE(std::to_string(c.height) + " rows to " + std::to_string(c.rows));
        const PaletteImage image = randomImage(c.width, c.height, bottomUp, c.rows);
        const PaletteImage out = transformRows(image, {c.rows, negate});
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.rows);
        // Spot rows across the whole height, the first and the last.
        for (std::uint64_t r = 0; r < c.rows; r += std::max(1, c.rows / 50))
          for (std::size_t col = 0; col < c.width; ++col)
            ASSERT_EQ(pixelAt(out, col, r), expected(image, c.rows, r, col, negate)) << r;
        for (std::size_t col = 0; col < c.width; ++col)
          ASSERT_EQ(pixelAt(out, col, c.rows - 1u),
                    expected(image, c.rows, c.rows - 1u, col, negate));
      }
}

// The same count of rows changes no brightness; --negate alone only
// negates; a picture without rows keeps none.
TEST(PictureRows, SameCountAndNegateAlone) {
  const PaletteImage image = randomImage(6, 9, true, 3);
  const PaletteImage same = transformRows(image, {9, false});
  const PaletteImage negated = transformRows(image, {std::nullopt, true});
  for (std::size_t r = 0; r < 9; ++r)
    for (std::size_t c = 0; c < 6; ++c) {
      const std::uint8_t b = image.brightness[pixelAt(image, c, r)];
      EXPECT_EQ(same.brightness[pixelAt(same, c, r)], b);
      EXPECT_EQ(negated.brightness[pixelAt(negated, c, r)], 255 - b);
    }
  const PaletteImage empty = transformRows(randomImage(4, 0, true, 1), {5, true});
  EXPECT_EQ(empty.height, 0);
  EXPECT_TRUE(empty.pixels.empty());
}

}  // namespace
