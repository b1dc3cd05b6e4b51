/*
 * Pins the sound-shaping formulas down to the last bit: brightness levels, row frequencies, phase
 * offsets, mirroring, edge ramps, output size and normalizing gain. Most tests recompute a formula
 * in the same order of operations, with correctlyRoundedPow where a power is needed, and compare
 * through sameBits, because a result that is merely close would change the rendered samples.
 * Literal values back this up where recomputing would only repeat the same arithmetic. The tests
 * share no state.
 */
#include "synthesis/sound_shape.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>

#include "synthesis/correct_sine.h"

namespace {

// Doubles compared bit for bit, so that -0 and 0 differ and NaN equals NaN.
::testing::AssertionResult sameBits(double expected, double actual) {
  // Comparing with == would accept -0 for 0 and reject NaN against NaN, so the 64-bit patterns are
  // compared instead.
  if (std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << std::hexfloat << "expected " << expected << ", got " << actual;
}

TEST(LevelTable, IsTheBrightnessItselfWithoutDecibels) {
  const LevelTable levels = levelTable(std::nullopt);
  for (int v = 0; v < 256; ++v) EXPECT_TRUE(sameBits(v, levels[v])) << v;
}

TEST(LevelTable, FollowsTheDecibelFormulaLeftToRight) {
  for (double decibels : {0.5, 60.0, 200.0}) {
    const LevelTable levels = levelTable(decibels);
    EXPECT_TRUE(sameBits(0.0, levels[0]));
    // Brightness 0 is checked apart because it must be silent: at 60 dB the formula would give 255
    // × 10^-3 = 0.255 there.
    for (int v = 1; v < 256; ++v) {
      const double exponent = (static_cast<double>(v) - 255.0) / 255.0;
      // The exponent is multiplied by the decibels before the division by 20. Regrouping to
      // decibels / 20 first can round differently and fail the bit comparison.
      const double expected = 255.0 * correctlyRoundedPow(10.0, exponent * decibels / 20.0);
      EXPECT_TRUE(sameBits(expected, levels[v])) << decibels << " dB, v = " << v;
    }
  }
}

TEST(LevelTable, KeepsTheLoudestAndStepsByTheDecibelsOverAll255Steps) {
  // Values checked against a correctly rounded pow.
  EXPECT_TRUE(sameBits(0x1.058f8ada6ced0p+3, levelTable(60.0)[128]));
  EXPECT_TRUE(sameBits(0x1.df7c5b29d2f4bp-26, levelTable(200.0)[1]));
  for (double decibels : {0.5, 60.0, 200.0}) {
    const LevelTable levels = levelTable(decibels);
    EXPECT_EQ(levels[255], 255.0);
    // Starts at 2 because level 0 is 0 and cannot be a divisor. At 60 dB each step is 60 / 255,
    // about 0.235 dB.
    for (int v = 2; v < 256; ++v)
      EXPECT_NEAR(20.0 * std::log10(levels[v] / levels[v - 1]), decibels / 255.0, 1e-9);
  }
}

TEST(RowFrequency, IsRowOverHeightWithoutARange) {
  EXPECT_TRUE(sameBits(0.0, rowFrequency(0, 1, std::nullopt)));
  for (std::size_t height : {2u, 3u, 7u, 65535u}) {
    const std::vector<double> frequencies = rowFrequencies(height, std::nullopt);
    ASSERT_EQ(frequencies.size(), height);
    for (std::size_t y = 0; y < height; ++y)
      EXPECT_TRUE(sameBits(static_cast<double>(y) / static_cast<double>(height), frequencies[y]));
  }
}

TEST(RowFrequency, LaysTheRowsEvenlyOnTheRange) {
  const FrequencyRange range{200.0, 12000.0, false, 48000};
  for (std::size_t height : {2u, 3u, 480u, 65535u}) {
    const std::vector<double> frequencies = rowFrequencies(height, range);
    for (std::size_t y = 0; y < height; ++y) {
      // Dividing by height - 1 puts row 0 on 200 Hz and the last row exactly on 12000 Hz. A height
      // of 1 would give 0 / 0, so it has its own test.
      const double t = static_cast<double>(y) / static_cast<double>(height - 1);
      const double expected = (200.0 + (12000.0 - 200.0) * t) * (6.283185307179586 / 48000.0);
      EXPECT_TRUE(sameBits(expected, frequencies[y])) << height << " rows, y = " << y;
    }
  }
}

TEST(RowFrequency, LaysTheRowsOnALogScale) {
  const FrequencyRange range{40.0, 19845.0, true, 44100};
  for (std::size_t height : {2u, 3u, 480u}) {
    const std::vector<double> frequencies = rowFrequencies(height, range);
    for (std::size_t y = 0; y < height; ++y) {
      const double t = static_cast<double>(y) / static_cast<double>(height - 1);
      const double expected =
          40.0 * correctlyRoundedPow(19845.0 / 40.0, t) * (6.283185307179586 / 44100.0);
      EXPECT_TRUE(sameBits(expected, frequencies[y])) << height << " rows, y = " << y;
    }
  }
  // The middle of three rows, checked against a correctly rounded pow.
  EXPECT_TRUE(sameBits(0.12693951251881044, rowFrequency(1, 3, range)));
  // The last of two rows has t = 1, so it lands on 19845 Hz: 19845 / 44100 = 0.45 of a turn per
  // sample, 0.45 × 2π ≈ 2.827.
  EXPECT_TRUE(sameBits(2.827433388230814, rowFrequency(1, 2, range)));
}

TEST(RowFrequency, GivesOneRowTheLowFrequency) {
  for (bool logScale : {false, true}) {
    const FrequencyRange range{100.0, 1000.0, logScale, 8000};
    // With one row there is no spacing to divide by, so both scales must fall back to the low end,
    // 100 Hz here, instead of yielding NaN.
    EXPECT_TRUE(sameBits(100.0 * (6.283185307179586 / 8000.0), rowFrequency(0, 1, range)));
  }
}

TEST(RowFrequency, ReachesPiAtHalfTheRate) {
  const FrequencyRange range{0.0, 22050.0, false, 44100};
  EXPECT_TRUE(sameBits(0.0, rowFrequency(0, 100, range)));
  EXPECT_TRUE(sameBits(3.141592653589793, rowFrequency(99, 100, range)));
}

TEST(PhaseOffset, IsTwiceTheRowOrScattered) {
  EXPECT_EQ(phaseOffset(0, false), 0);
  EXPECT_EQ(phaseOffset(1, false), 2);
  EXPECT_EQ(phaseOffset(65535, false), 131070);
  EXPECT_EQ(phaseOffset(0, true), 0);
  EXPECT_EQ(phaseOffset(1, true), 40503);
  EXPECT_EQ(phaseOffset(2, true), 15470);  // 81006 − 65536
  // 65535 is -1 modulo 65536, so the scattered offset is 65536 - 40503 = 25033.
  EXPECT_EQ(phaseOffset(65535, true), 25033);
}

// The multiplier 40503 is odd, so multiplying modulo 65536 is a permutation: 65536 rows fill the
// range 0..65535 with no two sharing an offset.
TEST(PhaseOffset, ScattersEveryRowToAnOffsetOfItsOwn) {
  std::set<std::int64_t> offsets;
  for (std::size_t y = 0; y < 65536; ++y) {
    const std::int64_t offset = phaseOffset(y, true);
    ASSERT_GE(offset, 0);
    ASSERT_LT(offset, 65536);
    offsets.insert(offset);
  }
  EXPECT_EQ(offsets.size(), 65536u);
}

TEST(MirrorRows, ReadsRowHeightLessOneLessY) {
  for (bool bottomUp : {false, true}) {
    PaletteImage image;
    image.width = 2;
    image.height = 3;
    image.rowsBottomUp = bottomUp;
    image.pixels = {1, 2, 3, 4, 5, 6};
    // mirrorRows changes the image in place, so the expected rows come from a copy taken
    // beforehand. With three rows, row 1 must stay where it is.
    const PaletteImage original = image;
    mirrorRows(image);
    for (std::size_t y = 0; y < 3; ++y)
      for (std::size_t x = 0; x < 2; ++x)
        EXPECT_EQ(pixelAt(image, x, y), pixelAt(original, x, 2 - y)) << x << ", " << y;
    mirrorRows(image);
    EXPECT_EQ(image.rowsBottomUp, bottomUp);
  }
}

TEST(RampAmplitude, MovesOverTheFirstHalfOfTheColumn) {
  const double previous = 37.5;
  const double current = -1234.25;
  for (std::size_t samples : {2u, 3u, 256u, 257u, 65536u}) {
    const std::size_t ramp = rampSamples(samples);
    EXPECT_EQ(ramp, samples / 2);
    for (std::size_t i = 0; i < samples; ++i) {
      // The ratio uses i + 1, so the last ramp sample already has the full new amplitude. With 257
      // samples the ramp is 128 long, and i = 127 gives 128 / 128 = 1.
      const double expected =
          i < ramp ? previous + (current - previous) *
                                    (static_cast<double>(i + 1) / static_cast<double>(ramp))
                   : current;
      EXPECT_TRUE(sameBits(expected, rampAmplitude(previous, current, i, ramp)))
          << samples << " samples, i = " << i;
    }
  }
}

TEST(RampAmplitude, HandChecked) {
  EXPECT_EQ(rampAmplitude(0.0, 255.0, 0, 128), 1.9921875);
  EXPECT_EQ(rampAmplitude(0.0, 255.0, 63, 128), 127.5);
  EXPECT_EQ(rampAmplitude(0.0, 255.0, 127, 128), 255.0);
  EXPECT_EQ(rampAmplitude(0.0, 255.0, 128, 128), 255.0);
  // One sample per column: no ramp, the column's own amplitude at once.
  EXPECT_EQ(rampSamples(1), 0u);
  // A zero ramp length must never reach the division by it.
  EXPECT_EQ(rampAmplitude(100.0, 7.0, 0, 0), 7.0);
}

TEST(SoundDataSize, IsWidthTimesColumnTimesTwo) {
  Result<std::uint64_t> size = soundDataSize(882, 256);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, 451584u);
  size = soundDataSize(65535, 32768);
  ASSERT_TRUE(size.ok());
  // The largest fit at this width: 65492 bytes remain below the limit, while one more sample per
  // column would add 65535 × 2 = 131070.
  EXPECT_EQ(*size, 4294901760u);
  size = soundDataSize(0, 65536);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, 0u);
}

TEST(SoundDataSize, RefusesWhatAWaveFileCannotHold) {
  // The size must be computed in 64 bits. In 32 bits 4295032830 would wrap to 65534 and pass as a
  // tiny file.
  Result<std::uint64_t> size = soundDataSize(65535, 32769);
  ASSERT_FALSE(size.ok());
  EXPECT_EQ(size.refusal().kind, RefusalKind::Usage);
  EXPECT_EQ(size.refusal().message,
            "a picture 65535 columns wide at 32769 samples per column makes 4295032830 bytes of "
            "samples, more than the 4294967252 a WAV file can hold");
  EXPECT_FALSE(soundDataSize(65535, 65536).ok());
}

TEST(Normalizing, ReachesTheClippingLimit) {
  // An input of 0 gets a gain of 1, since dividing the limit by it would give infinity.
  EXPECT_EQ(normalizedAmplification(0.0), 1.0);
  EXPECT_EQ(normalizedAmplification(32700.0), 1.0);
  EXPECT_TRUE(sameBits(32700.0 / 3017.2, normalizedAmplification(3017.2)));
}

}  // namespace
