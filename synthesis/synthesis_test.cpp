/*
 * Checks the plain column synthesis against its formula written out again as simple loops,
 * comparing doubles for exact equality. Pictures come from greyImage, with pixel values as
 * brightnesses, and columnSums plans a shape and returns the raw sums of one column. The expected
 * values use the same correctly rounded sine and power and the same order of operations, since a
 * regrouped product or another order of rows can change the last bits. The last tests take the
 * step from sums to clipped 16-bit samples and then to bytes.
 */
#include "synthesis/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures.h"
#include "synthesis/correct_sine.h"
#include "synthesis/sound_shape.h"
#include "synthesis/synthesis_modes_testing.h"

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
    // Bottom-up storage puts the picture's top row last: with height 10, row 5 is stored as row 4.
    std::size_t stored = rowsBottomUp ? height - 1 - row : row;
    for (std::size_t x = 0; x < width; ++x)
      image.pixels[stored * width + x] = topDownPixels[row * width + x];
  }
  return image;
}

// The sums of column `column` shaped as `shape`.
std::vector<double> columnSums(const PaletteImage& image, const SoundShape& shape,
                               std::size_t column) {
  // The sums start at 1.0 rather than 0.0, so a synthesis that added to its output without
  // clearing it first would fail the tests that expect silence.
  std::vector<double> sums(shape.samplesPerColumn, 1.0);
  synthesizeColumn(image, planSynthesis(shape, image.height), column, sums);
  return sums;
}

std::vector<double> columnSums(const PaletteImage& image, double amplification,
                               std::size_t column) {
  return columnSums(image, SoundShape{.amplification = amplification}, column);
}

// Row 5 of 10 has frequency 5 / 10 = 0.5 and offset 2 × 5 = 10, which equals the height, so sample
// i has the argument 0.5 × (i + 10).
TEST(SynthesizeColumn, SingleMiddleRowIsOneSineWithItsPhaseOffset) {
  const std::uint16_t width = 3, height = 10;
  std::vector<std::uint8_t> pixels(width * height, 0);
  pixels[(height / 2) * width + 0] = 255;
  for (bool bottomUp : {true, false}) {
    PaletteImage image = greyImage(width, height, pixels, bottomUp);
    std::vector<double> acc = columnSums(image, 1.0, 0);
    for (std::size_t i = 0; i < SAMPLES_PER_COLUMN; ++i) {
      double expected = 255.0 * correctlyRoundedSin(0.5 * static_cast<double>(i + height));
      ASSERT_EQ(acc[i], expected) << i;
      ASSERT_EQ(toSample(acc[i]), static_cast<std::int16_t>(std::trunc(expected))) << i;
    }
    // The other columns are black, so no row contributes and their sums must be exactly zero.
    for (std::size_t column = 1; column < width; ++column)
      for (double v : columnSums(image, 1.0, column)) ASSERT_EQ(v, 0.0);
  }
}

// The sum is computed row by row, in increasing row order, with the sine's
// argument the sample number times the row's frequency: any other order or a
// fused multiply-add changes the last bits.
TEST(SynthesizeColumn, RowsAddInIncreasingOrderFromTheWholeSoundsSampleNumber) {
  // Sevenths have no exact binary form, so the row frequencies are rounded and a different
  // grouping of the products can show in the result.
  const std::uint16_t width = 2, height = 7;
  std::vector<std::uint8_t> pixels = {9, 0, 200, 13, 0, 77, 255, 1, 3, 128, 60, 0, 254, 99};
  PaletteImage image = greyImage(width, height, pixels);
  const double amplification = 1.7;
  const std::vector<double> acc = columnSums(image, amplification, 1);
  for (std::size_t i = 0; i < SAMPLES_PER_COLUMN; ++i) {
    double sum = 0.0;
    for (std::size_t y = 0; y < height; ++y) {
      std::uint8_t v = pixels[y * width + 1];
      if (v == 0) continue;
      double f = static_cast<double>(y) / height;
      // Column 1 begins at sample 256 of the whole sound: for i = 0 and row 3, n = 256 + 6 = 262.
      double n = static_cast<double>(i + 256 * 1 + 2 * y);
      volatile double product = n * f;  // no fused multiply-add here either
      // Brightness times amplification is rounded first and only then multiplied by the sine; the
      // grouping is part of the expected bits.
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
  // For sample 153, n = 153 + 2 × 382 = 917 and the frequency is 382 / 2500 = 0.1528, so the
  // sine's argument is about 140.1176.
  std::vector<std::uint8_t> pixels(2500, 0);
  pixels[382] = 255;
  const PaletteImage image = greyImage(1, 2500, pixels);
  const std::vector<double> acc = columnSums(image, 41.268378098407645, 0);
  EXPECT_EQ(toSample(acc[153]), 10000);
  // Shows that the sum really lies just at the boundary, where truncation turns a tiny error into
  // a different sample.
  EXPECT_LT(acc[153] - 10000, 0x1p-30);
}

// Row 0 has frequency 0, so its sine is 0 at every sample and even amplification 1000 leaves it
// silent. A picture without rows has no terms to add.
TEST(SynthesizeColumn, TopRowAndEmptyPicturesAreSilent) {
  PaletteImage top = greyImage(1, 4, {255, 0, 0, 0});
  for (double v : columnSums(top, 1000.0, 0)) EXPECT_EQ(v, 0.0);
  PaletteImage noRows = greyImage(5, 0, {});
  for (double v : columnSums(noRows, 2.0, 3)) EXPECT_EQ(v, 0.0);
}

// Every mode's formula written out for one column, with the picture's
// rows read as b(x, y) (mirrored first when upright), at an amplification
// that keeps the sums small and one that makes them large: the sums of the
// plain evaluation, bit for bit.
TEST(SynthesizeColumn, EveryShapeFollowsItsFormulaAsWritten) {
  const std::uint16_t width = 3, height = 5;
  // The zeros sit beside sounding pixels so that smooth edges ramp both ways: row 0 falls from 9
  // to 0 and then rises to 200.
  const std::vector<std::uint8_t> pixels = {9, 0,   200, 13, 0, 77, 255, 1,
                                            0, 128, 60,  0,  0, 99, 254};
  const PaletteImage image = greyImage(width, height, pixels);
  for (const SynthesisMode& mode : synthesisModes()) {
    for (double amplification : {0.5, 11.0}) {
      SCOPED_TRACE(testing::Message() << mode.what << ", amplification " << amplification);
      SoundShape shape = mode.shape;
      shape.amplification = amplification;
      const auto b = [&](std::size_t x, std::size_t y) {
        return pixels[(shape.upright ? height - 1 - y : y) * width + x];
      };
      const std::size_t samples = shape.samplesPerColumn;
      for (std::size_t x = 0; x < width; ++x) {
        const std::vector<double> acc = columnSums(image, shape, x);
        ASSERT_EQ(acc.size(), samples);
        for (std::size_t i = 0; i < samples; ++i) {
          double sum = 0.0;
          for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t v = b(x, y);
            // Column 0 has no neighbour on its left, so with smooth edges it rises from silence.
            const std::uint8_t before = x > 0 ? b(x - 1, y) : 0;
            // A black pixel still sounds when smoothing has to fade out the pixel before it.
            if (v == 0 && !(shape.smooth && before != 0)) continue;
            const auto level = [&](std::uint8_t value) {
              // Black stays at 0 here; at 60 dB the power below would give it 255 × 10^(-3) =
              // 0.255.
              if (!shape.decibels || value == 0) return static_cast<double>(value);
              return 255.0 *
                     correctlyRoundedPow(10.0, ((value - 255.0) / 255.0) * *shape.decibels / 20.0);
            };
            double omega = static_cast<double>(y) / height;
            if (shape.range) {
              const FrequencyRange& r = *shape.range;
              // Dividing by height - 1 puts the last row exactly on the high end: of five rows,
              // row 1 has t = 0.25, which is 3150 Hz in a linear range from 200 to 12000.
              const double t = static_cast<double>(y) / (height - 1);
              const double f = r.logScale ? r.low * correctlyRoundedPow(r.high / r.low, t)
                                          : r.low + (r.high - r.low) * t;
              omega = f * (6.283185307179586 / r.rate);
            }
            const double current = level(v) * shape.amplification;
            double a = current;
            // Integer division: 301 samples ramp over 150, and a column of one sample has h = 0,
            // so the ramp and its division by h are skipped.
            const std::size_t half = samples / 2;  // h, an integer
            if (shape.smooth && i < half) {
              const double previous = level(before) * shape.amplification;
              a = previous +
                  (current - previous) * (static_cast<double>(i + 1) / static_cast<double>(half));
            }
            // The scattered offsets wrap at 65536: row 1 gets 40503 and row 2 gets 81006 - 65536 =
            // 15470.
            const std::int64_t offset = shape.scatter ? (y * 40503) % 65536 : 2 * y;
            const auto n = static_cast<double>(i + samples * x + offset);
            volatile double product = n * omega;  // no fused multiply-add here either
            volatile double term = correctlyRoundedSin(product) * a;
            sum = term + sum;
          }
          ASSERT_EQ(acc[i], sum) << "column " << x << " sample " << i;
        }
      }
    }
  }
}

// An upright picture sounds exactly as its mirrored twin does.
TEST(SynthesizeColumn, UprightIsTheMirroredPicture) {
  const std::vector<std::uint8_t> pixels = {9, 0, 200, 13, 0, 77, 255, 1, 3, 128, 60, 0};
  std::vector<std::uint8_t> mirrored;
  // The decrement inside the condition makes y run 3, 2, 1, 0, so an unsigned index can count down
  // to zero without wrapping inside the loop.
  for (std::size_t y = 4; y-- > 0;)
    mirrored.insert(mirrored.end(), pixels.begin() + 3 * y, pixels.begin() + 3 * y + 3);
  const PaletteImage image = greyImage(3, 4, pixels);
  const PaletteImage twin = greyImage(3, 4, mirrored);
  for (bool smooth : {false, true}) {
    const SoundShape plain{.amplification = 2.0, .smooth = smooth};
    SoundShape upright = plain;
    upright.upright = true;
    for (std::size_t x = 0; x < 3; ++x)
      EXPECT_EQ(columnSums(image, upright, x), columnSums(twin, plain, x)) << x;
  }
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

// -2 is 0xFFFE in two's complement and 258 is 0x0102; the low byte of each comes first.
TEST(EncodeSamples, LittleEndianSignedSamples) {
  const std::vector<double> acc = {-2.0, 258.0, 0.0};
  std::array<std::uint8_t, 6> bytes;
  encodeSamples(acc, bytes);
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x02);
  EXPECT_EQ(bytes[3], 0x01);
}

}  // namespace
