/*
 * Checks the column synthesis, the sample conversion and the percent display against values worked
 * out here. The synthesis tests build small grey pictures with greyImage, call synthesizeColumn
 * and compare the doubles exactly, mostly with sums formed from the same correctlyRoundedSin.
 * Exact comparison is intended: a change in rounding or in the order of additions counts as a
 * failure.
 */
#include "picsound/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "picsound/correct_sine.h"
#include "test_support.h"

namespace {

// A picture whose pixel values are brightnesses (grey colour map), given
// top row first.
PaletteImage greyImage(std::uint16_t width, std::uint16_t height,
                       const std::vector<std::uint8_t>& topDownPixels, bool rowsBottomUp = true) {
  PaletteImage image;
  image.width = width;
  image.height = height;
  image.rowsBottomUp = rowsBottomUp;
  image.brightness = brightnessTable(greyColours());
  image.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  for (std::size_t row = 0; row < height; ++row) {
    // The pixels come top row first, so for bottom-up storage the row is mirrored: with height 10,
    // row 0 is stored as row 9.
    std::size_t stored = rowsBottomUp ? height - 1 - row : row;
    for (std::size_t x = 0; x < width; ++x)
      image.pixels[stored * width + x] = topDownPixels[row * width + x];
  }
  return image;
}

TEST(SynthesizeColumn, SingleMiddleRowIsOneSineWithItsPhaseOffset) {
  const std::uint16_t width = 3, height = 10;
  std::vector<std::uint8_t> pixels(width * height, 0);
  // Row 5 of 10 has the frequency 0.5, which a double holds exactly.
  pixels[(height / 2) * width + 0] = 255;
  for (bool bottomUp : {true, false}) {
    PaletteImage image = greyImage(width, height, pixels, bottomUp);
    ColumnAccumulator acc;
    synthesizeColumn(image, 1.0, 0, acc);
    for (std::size_t i = 0; i < SAMPLES_PER_COLUMN; ++i) {
      // The row's offset is 2 × 5 = 10 samples, which equals the height, hence i + height.
      double expected = 255.0 * correctlyRoundedSin(0.5 * static_cast<double>(i + height));
      ASSERT_EQ(acc[i], expected) << i;
      ASSERT_EQ(toSample(acc[i]), static_cast<std::int16_t>(std::trunc(expected))) << i;
    }
    // The other columns are black; the accumulator still holds the previous column's sums, so
    // zeros also show that it was cleared.
    for (std::size_t column = 1; column < width; ++column) {
      synthesizeColumn(image, 1.0, column, acc);
      for (double v : acc) ASSERT_EQ(v, 0.0);
    }
  }
}

// The sum is computed row by row, in increasing row order, with the sine's
// argument the sample number times the row's frequency: any other order or a
// fused multiply-add changes the last bits.
TEST(SynthesizeColumn, RowsAddInIncreasingOrderFromTheWholeSoundsSampleNumber) {
  // Sevenths have no exact binary form, so the products n × f are rounded and the order of
  // operations shows in the result.
  const std::uint16_t width = 2, height = 7;
  // Two pixels a row: column 1 holds 0, 13, 77, 1, 128, 0 and 99, so two of its rows are skipped
  // as black.
  std::vector<std::uint8_t> pixels = {9, 0, 200, 13, 0, 77, 255, 1, 3, 128, 60, 0, 254, 99};
  PaletteImage image = greyImage(width, height, pixels);
  const double amplification = 1.7;
  ColumnAccumulator acc;
  synthesizeColumn(image, amplification, 1, acc);
  for (std::size_t i = 0; i < SAMPLES_PER_COLUMN; ++i) {
    double sum = 0.0;
    for (std::size_t y = 0; y < height; ++y) {
      std::uint8_t v = pixels[y * width + 1];
      if (v == 0) continue;
      double f = static_cast<double>(y) / height;
      double n = static_cast<double>(i + 256 * 1 + 2 * y);
      // Storing through a volatile forces the product to be rounded to a double before the sine
      // sees it.
      volatile double product = n * f;  // no fused multiply-add here either
      volatile double s = correctlyRoundedSin(product) * (v * amplification);
      sum = s + sum;
    }
    ASSERT_EQ(acc[i], sum) << i;
  }
}

// Row 382 of 2500 at this amplification puts sample 153's sum on 10000 to
// within the last bit of its sine: the correctly rounded sine gives 10000,
// where one of glibc's sines gives 9999.
TEST(SynthesizeColumn, SampleOnTheLastBitOfItsSineTakesTheCorrectlyRoundedOne) {
  std::vector<std::uint8_t> pixels(2500, 0);
  pixels[382] = 255;
  const PaletteImage image = greyImage(1, 2500, pixels);
  ColumnAccumulator acc;
  synthesizeColumn(image, 41.268378098407645, 0, acc);
  // Sample 153 has n = 153 + 2 × 382 = 917. As toSample truncates, a sum even slightly below 10000
  // would give 9999.
  EXPECT_EQ(toSample(acc[153]), 10000);
  // Shows that the sum really lies at the edge, so that the check above depends on the sine's last
  // bit.
  EXPECT_LT(acc[153] - 10000, 0x1p-30);
}

TEST(SynthesizeColumn, TopRowAndEmptyPicturesAreSilent) {
  // The top row is at full brightness, yet its frequency is 0 and so is each of its sines.
  PaletteImage top = greyImage(1, 4, {255, 0, 0, 0});
  ColumnAccumulator acc;
  synthesizeColumn(top, 1000.0, 0, acc);
  for (double v : acc) EXPECT_EQ(v, 0.0);
  PaletteImage noRows = greyImage(5, 0, {});
  // Starting from ones, the zeros below can only come from synthesizeColumn clearing the
  // accumulator.
  acc.fill(1.0);
  synthesizeColumn(noRows, 2.0, 3, acc);
  for (double v : acc) EXPECT_EQ(v, 0.0);
}

TEST(ToSample, ClipsTruncatesAndMapsNotANumberToTheNegativeLimit) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::int16_t sample;
  } cases[] = {{40000.0, 32700}, {-40000.0, -32700}, {32700.9, 32700},       {-0.9, 0},
               {32700.0, 32700}, {-32700.0, -32700}, {32699.99, 32699},      {-1.5, -1},
               {inf, 32700},     {-inf, -32700},     {std::nan(""), -32700}, {0.0, 0}};
  for (const auto& c : cases) EXPECT_EQ(toSample(c.value), c.sample) << c.value;
}

TEST(EncodeColumn, LittleEndianSignedSamples) {
  ColumnAccumulator acc{};
  // As 16 bits, -2 is 0xFFFE and 258 is 0x0102; the low byte comes first.
  acc[0] = -2.0;
  acc[1] = 258.0;
  std::array<std::uint8_t, COLUMN_BYTES> bytes;
  encodeColumn(acc, bytes);
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x02);
  EXPECT_EQ(bytes[3], 0x01);
}

TEST(PercentDisplay, ShowsEachRisingPercentageOnceNeverZeroOrHundred) {
  auto shown = [](std::size_t width) {
    PercentDisplay display(width);
    std::vector<unsigned> all;
    for (std::size_t x = 0; x < width; ++x)
      if (auto p = display.before(x)) all.push_back(*p);
    return all;
  };
  EXPECT_EQ(shown(1), std::vector<unsigned>{});
  EXPECT_EQ(shown(3), (std::vector<unsigned>{33, 66}));
  // With 441 columns a step is less than one percent, so no percentage is skipped, and the last
  // column gives 44000 / 441 = 99.
  std::vector<unsigned> wide = shown(441);
  ASSERT_EQ(wide.size(), 99u);
  EXPECT_EQ(wide.front(), 1u);
  EXPECT_EQ(wide.back(), 99u);
}

}  // namespace
