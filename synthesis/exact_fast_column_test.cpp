#include "synthesis/exact_fast_column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "fixtures.h"
#include "synthesis/correct_sine.h"
#include "synthesis/kept_sums.h"
#include "synthesis/parallel_synthesis.h"
#include "synthesis/synthesis_modes_testing.h"

namespace {

std::vector<SynthesisKernel> fastKernels() {
  std::vector<SynthesisKernel> kernels = availableKernels();
  kernels.erase(kernels.begin());  // plain
  return kernels;
}

using ColumnBytes = std::array<std::uint8_t, 2 * SAMPLES_PER_COLUMN>;

SynthesisPlan seedPlan(const PaletteImage& image, double amplification) {
  return planSynthesis(SoundShape{.amplification = amplification}, image.height);
}

// A grey picture (pixel value = brightness) of random brightnesses, of which
// `blackPercent` in a hundred are 0.
PaletteImage randomPicture(std::uint16_t width, std::uint16_t height, unsigned blackPercent,
                           std::uint32_t seed) {
  std::mt19937 random(seed);
  PaletteImage image;
  image.width = width;
  image.height = height;
  image.brightness = brightnessTable(greyColours());
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::uint8_t& pixel : image.pixels)
    pixel = random() % 100 < blackPercent ? 0 : static_cast<std::uint8_t>(1 + random() % 255);
  return image;
}

// Random pictures, tall ones, columns far along, sparse ones, amplifications
// from 1 to 1e6: every fast kernel's bytes are the plain loop's, column by
// column. The amplifications from 1000 up clip many samples.
TEST(ExactFastColumn, EveryKernelGivesThePlainLoopsBytes) {
  const struct {
    std::uint16_t width, height;
    double amplification;
    unsigned blackPercent;
    std::size_t firstColumn;
  } cases[] = {
      {24, 2000, 1.0, 10, 0},    {24, 1000, 1e6, 30, 0}, {40, 400, 3.0, 0, 0},
      {40, 400, 2.5e3, 0, 0},    {60, 500, 1e5, 97, 0},  {65535, 5, 40.0, 20, 65520},
      {65535, 9, 1.0, 0, 65530}, {1, 65535, 1.0, 0, 0},  {1, 30000, 300.0, 50, 0},
      {300, 1, 7.0, 0, 0},       {300, 2, 1e4, 0, 0},    {30, 77, 1.5, 60, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << " x " << c.height << " amplification " << c.amplification);
    const PaletteImage image =
        randomPicture(c.width, c.height, c.blackPercent, c.width * 7919u + c.height);
    const SynthesisPlan plan = seedPlan(image, c.amplification);
    std::vector<ColumnBytes> expected;
    std::vector<double> sums(SAMPLES_PER_COLUMN);
    for (std::size_t x = c.firstColumn; x < c.width; ++x) {
      synthesizeColumn(image, plan, x, sums);
      encodeSamples(sums, expected.emplace_back());
    }
    for (SynthesisKernel kernel : fastKernels()) {
      SCOPED_TRACE(kernelName(kernel));
      const ColumnSynthesizer synthesizer(image, plan, kernel);
      ColumnScratch scratch = synthesizer.scratch();
      std::size_t recomputed = 0;
      for (std::size_t x = c.firstColumn; x < c.width; ++x) {
        ColumnBytes bytes;
        const ColumnOutcome outcome = synthesizer.synthesize(x, scratch, bytes);
        EXPECT_FALSE(outcome.plain);
        recomputed += outcome.recomputed;
        ASSERT_TRUE(bytes == expected[x - c.firstColumn]) << "column " << x;
      }
      // The bound is tight enough that the fast kernels stay fast.
      EXPECT_LE(recomputed, 1 + (c.width - c.firstColumn) * SAMPLES_PER_COLUMN / 1000);
    }
  }
}

// The column's bytes of the plain evaluation.
std::vector<std::uint8_t> plainColumnBytes(const PaletteImage& image, const SynthesisPlan& plan,
                                           std::size_t column) {
  std::vector<double> sums(plan.samplesPerColumn);
  std::vector<std::uint8_t> bytes(2 * sums.size());
  synthesizeColumn(image, plan, column, sums);
  encodeSamples(sums, bytes);
  return bytes;
}

// The longest sounds: sample numbers up to 2^32 at frequencies up to half
// the rate, where the kernels take second-order moves and the SSE2 kernel
// the thirds of ω; columns of many segments, with ramps and scattered
// phases across them.
TEST(ExactFastColumn, EveryKernelGivesThePlainBytesFarIntoTheLongestSounds) {
  const FrequencyRange nyquist{20.0, 22050.0, false, 44100};
  const struct {
    std::uint32_t samplesPerColumn;
    std::size_t firstColumn;
    bool smooth;
    double amplification;
  } cases[] = {{65536, 65532, true, 3.0},
               {65536, 65533, false, 300.0},  // the last two columns
               {4096, 30000, true, 1.0},
               {4096, 16380, false, 40.0},
               {1000, 65530, true, 20.0}};
  const PaletteImage image = randomPicture(65535, 7, 20, 99);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samplesPerColumn << " samples per column from column "
                                    << c.firstColumn << (c.smooth ? ", smooth" : ""));
    const SynthesisPlan plan = planSynthesis(SoundShape{.amplification = c.amplification,
                                                        .samplesPerColumn = c.samplesPerColumn,
                                                        .range = nyquist,
                                                        .smooth = c.smooth,
                                                        .scatter = true},
                                             image.height);
    for (SynthesisKernel kernel : fastKernels()) {
      SCOPED_TRACE(kernelName(kernel));
      const ColumnSynthesizer synthesizer(image, plan, kernel);
      ColumnScratch scratch = synthesizer.scratch();
      for (std::size_t x = c.firstColumn; x < c.firstColumn + 2; ++x) {
        std::vector<std::uint8_t> bytes(2 * std::size_t{c.samplesPerColumn});
        const ColumnOutcome outcome = synthesizer.synthesize(x, scratch, bytes);
        EXPECT_FALSE(outcome.plain);
        EXPECT_LE(outcome.recomputed, 2u);
        ASSERT_TRUE(bytes == plainColumnBytes(image, plan, x)) << "column " << x;
      }
    }
  }
}

// A random picture of two columns in `mode`, and the amplification that puts
// the plain sum of one sample of its column 1 on a whole number (as near as
// the amplification's last bits allow), the plan set to it; nothing when
// that sample is too quiet or too loud to be moved there.
struct WholeNumberColumn {
  PaletteImage image;
  SynthesisPlan plan;
  double amplification = 1.0;
};

std::optional<WholeNumberColumn> wholeNumberColumn(const SynthesisMode& mode,
                                                   std::mt19937_64& random) {
  const auto height = static_cast<std::uint16_t>(2 + random() % 60);
  const PaletteImage image = randomPicture(2, height, 20, static_cast<std::uint32_t>(random()));
  SynthesisPlan plan = planSynthesis(mode.shape, height);
  const std::int64_t columnStart = plan.samplesPerColumn;
  const std::size_t sample = random() % plan.samplesPerColumn;
  std::vector<ColumnRow> rows;
  const auto sumAt = [&](double amplification) {
    setAmplification(plan, amplification);
    gatherColumnRows(image, plan, 1, rows);
    return plainSample(rows, plan, columnStart, sample);
  };
  const double unit = sumAt(1.0);
  if (!(std::fabs(unit) >= 1e-3) || std::fabs(unit) > 30000) return std::nullopt;
  const double target =
      std::copysign(std::min(std::ceil(std::fabs(unit)) + random() % 30000, 32700.0), unit);
  double amplification = target / unit;
  for (int i = 0; i < 3; ++i) amplification *= target / sumAt(amplification);
  double best = amplification, candidate = amplification;
  for (int step = 0; step < 16; ++step) candidate = std::nextafter(candidate, 0.0);
  for (int step = 0; step < 32; ++step) {
    if (std::fabs(sumAt(candidate) - target) < std::fabs(sumAt(best) - target)) best = candidate;
    candidate = std::nextafter(candidate, 1e300);
  }
  setAmplification(plan, best);
  return WholeNumberColumn{image, std::move(plan), best};
}

// In every mode: random pictures of two columns whose column 1 has a sample
// whose plain sum sits on a whole number (or as near as the amplification's
// last bits allow). With the true bound the fast kernels recompute it and
// give the plain bytes; with the bound forced to 0 (the negative control)
// many columns come out wrong, so the first check can see an inexact kernel.
TEST(ExactFastColumn, EveryModeIsExactOnWholeNumbersAndInexactWithoutTheBound) {
  std::mt19937_64 random(4242);
  for (const SynthesisMode& mode : synthesisModes()) {
    SCOPED_TRACE(mode.what);
    std::size_t engineered = 0;
    std::vector<std::size_t> differing(fastKernels().size(), 0);
    while (engineered < 120) {
      std::optional<WholeNumberColumn> engineeredColumn = wholeNumberColumn(mode, random);
      if (!engineeredColumn) continue;
      const PaletteImage& image = engineeredColumn->image;
      const SynthesisPlan& plan = engineeredColumn->plan;
      ++engineered;
      const std::vector<std::uint8_t> expected = plainColumnBytes(image, plan, 1);
      for (std::size_t k = 0; k < fastKernels().size(); ++k) {
        const SynthesisKernel kernel = fastKernels()[k];
        SCOPED_TRACE(kernelName(kernel));
        std::vector<std::uint8_t> bytes(expected.size());
        const ColumnSynthesizer exact(image, plan, kernel);
        ColumnScratch scratch = exact.scratch();
        const ColumnOutcome outcome = exact.synthesize(1, scratch, bytes);
        EXPECT_FALSE(outcome.plain);
        EXPECT_GE(outcome.recomputed, 1u);
        ASSERT_TRUE(bytes == expected);
        const ColumnSynthesizer inexact(image, plan, kernel, true);
        inexact.synthesize(1, scratch, bytes);
        if (bytes != expected) ++differing[k];
      }
    }
    for (std::size_t k = 0; k < fastKernels().size(); ++k) {
      EXPECT_GE(differing[k], engineered / 20) << kernelName(fastKernels()[k]);
      RecordProperty(std::string(mode.what) + "_" + std::string(kernelName(fastKernels()[k])) +
                         "_differing_columns",
                     std::to_string(differing[k]));
    }
  }
}

// Sums kept at amplification 1 and scaled to an amplification that puts one
// plain sum on a whole number (as near as its last bits allow): the bound
// leaves that sample open and it is recomputed, the bytes are the plain
// evaluation's at that amplification, in every mode and after every
// kernel's sums (the plain kernel's included); with the bound forced to 0,
// scaled sums alone come out wrong often enough to be seen.
TEST(ExactFastColumn, SumsKeptAndScaledOntoWholeNumbersAreExact) {
  std::mt19937_64 random(2031);
  const std::vector<SynthesisKernel> kernels = availableKernels();
  std::size_t engineered = 0;
  std::vector<std::size_t> differing(kernels.size(), 0);
  for (const SynthesisMode& mode : synthesisModes()) {
    SCOPED_TRACE(mode.what);
    for (std::size_t columns = 0; columns < 40;) {
      std::optional<WholeNumberColumn> engineeredColumn = wholeNumberColumn(mode, random);
      if (!engineeredColumn) continue;
      const PaletteImage& image = engineeredColumn->image;
      SynthesisPlan& plan = engineeredColumn->plan;
      const double best = engineeredColumn->amplification;
      ++columns;
      ++engineered;
      setAmplification(plan, best);
      const std::vector<std::uint8_t> expected = plainColumnBytes(image, plan, 1);
      for (std::size_t k = 0; k < kernels.size(); ++k) {
        SCOPED_TRACE(kernelName(kernels[k]));
        setAmplification(plan, 1.0);
        KeptSums kept(image.width, plan.samplesPerColumn);
        std::vector<std::uint8_t> bytes(expected.size());
        {
          const ColumnSynthesizer keeping(image, plan, kernels[k], false, nullptr, nullptr, &kept);
          ColumnScratch scratch = keeping.scratch();
          keeping.synthesize(1, scratch, bytes);
        }
        kept.scaleTo(best);
        setAmplification(plan, best);
        ASSERT_TRUE(kept.has(1));
        const ColumnSynthesizer exact(image, plan, kernels[k], false, nullptr, &kept);
        ColumnScratch scratch = exact.scratch();
        const ColumnOutcome outcome = exact.synthesize(1, scratch, bytes);
        EXPECT_GE(outcome.recomputed, 1u);
        ASSERT_TRUE(bytes == expected);
        const ColumnSynthesizer inexact(image, plan, kernels[k], true, nullptr, &kept);
        inexact.synthesize(1, scratch, bytes);
        if (bytes != expected) ++differing[k];
      }
    }
  }
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    EXPECT_GE(differing[k], engineered / 40) << kernelName(kernels[k]);
    RecordProperty(std::string(kernelName(kernels[k])) + "_scaled_differing_columns",
                   std::to_string(differing[k]));
  }
}

// The plain loop written out for one column of `rows` in a picture `height`
// rows high: the reference for columns built without a picture.
ColumnBytes plainLoopBytes(const std::vector<ColumnRow>& rows, std::uint32_t height,
                           std::int64_t columnStart) {
  std::array<double, SAMPLES_PER_COLUMN> sums{};
  for (const ColumnRow& row : rows) {
    const double f = static_cast<double>(row.row) / static_cast<double>(height);
    for (std::size_t i = 0; i < SAMPLES_PER_COLUMN; ++i) {
      const std::int64_t n = columnStart + static_cast<std::int64_t>(i) + 2 * std::int64_t{row.row};
      sums[i] = correctlyRoundedSin(static_cast<double>(n) * f) * row.amplitude + sums[i];
    }
  }
  ColumnBytes bytes;
  encodeSamples(sums, bytes);
  return bytes;
}

// The plain loop's sum of one sample.
double plainLoopSum(const std::vector<ColumnRow>& rows, std::uint32_t height,
                    std::int64_t columnStart, std::size_t sample) {
  double sum = 0;
  for (const ColumnRow& row : rows) {
    const double f = static_cast<double>(row.row) / static_cast<double>(height);
    const std::int64_t n =
        columnStart + static_cast<std::int64_t>(sample) + 2 * std::int64_t{row.row};
    sum = correctlyRoundedSin(static_cast<double>(n) * f) * row.amplitude + sum;
  }
  return sum;
}

// A column whose sample `sample` has a plain sum that sits on a whole number
// (or as near to one as the amplification's last bits allow).
struct EngineeredColumn {
  std::uint32_t height = 0;
  std::int64_t columnStart = 0;
  std::size_t sample = 0;
  std::vector<ColumnRow> rows;
  std::vector<RowSteps> steps;
  SynthesisPlan plan;                 // of the rows' frequencies and offsets
  std::vector<ColumnRow> brightness;  // the rows before the amplification
  double amplification = 0;
};

// Random rows (one, few or many), a column far along, a whole number K
// within the clip limit, then the amplification that puts the sum on K:
// K / (the sum at amplification 1), refined, then the nearest of its
// neighbouring doubles.
// With `firstColumn` every column is column 0 of a picture.
std::vector<EngineeredColumn> engineeredColumns(std::size_t count, bool firstColumn = false) {
  std::mt19937_64 random(31337);
  std::vector<EngineeredColumn> columns;
  while (columns.size() < count) {
    EngineeredColumn c;
    c.height = static_cast<std::uint32_t>(2 + random() % 299);
    c.columnStart = 256 * static_cast<std::int64_t>(random() % 65536);
    if (firstColumn) c.columnStart = 0;
    c.sample = random() % SAMPLES_PER_COLUMN;
    const unsigned density = columns.size() % 4 == 0 ? 0 : 100 / (1 + columns.size() % 4 * 3);
    std::vector<ColumnRow> unit;
    for (std::uint32_t y = 1; y < c.height; ++y)
      if (random() % 100 < density) unit.push_back({y, static_cast<double>(1 + random() % 255)});
    if (unit.empty())
      unit.push_back({1 + static_cast<std::uint32_t>(random() % (c.height - 1)), 255});
    const double unitSum = plainLoopSum(unit, c.height, c.columnStart, c.sample);
    if (!(std::fabs(unitSum) >= 1e-3) || std::fabs(unitSum) > 32000) continue;
    const double magnitude =
        columns.size() % 5 == 0 ? 32700 : std::ceil(std::fabs(unitSum)) + random() % 30000;
    const double target = std::copysign(std::min(magnitude, 32700.0), unitSum);

    const auto sumAt = [&](double amplification) {
      std::vector<ColumnRow> rows = unit;
      for (ColumnRow& row : rows) row.amplitude *= amplification;
      return plainLoopSum(rows, c.height, c.columnStart, c.sample);
    };
    double amplification = target / unitSum;
    for (int i = 0; i < 3; ++i) amplification *= target / sumAt(amplification);
    double best = amplification;
    double candidate = amplification;
    for (int step = 0; step < 16; ++step) candidate = std::nextafter(candidate, 0.0);
    for (int step = 0; step < 32; ++step) {
      if (std::fabs(sumAt(candidate) - target) < std::fabs(sumAt(best) - target)) best = candidate;
      candidate = std::nextafter(candidate, 1e300);
    }
    c.rows = unit;
    for (ColumnRow& row : c.rows) row.amplitude *= best;
    c.brightness = unit;
    c.amplification = best;
    c.plan = planSynthesis(SoundShape{}, c.height);
    for (std::uint32_t y = 0; y < c.height; ++y)
      c.steps.push_back(rowSteps(c.plan.frequencies[y], c.plan.offsets[y]));
    columns.push_back(std::move(c));
  }
  return columns;
}

ColumnOutcome fastColumnBytes(SynthesisKernel kernel, const EngineeredColumn& c, bool zeroBound,
                              ColumnBytes& bytes) {
  SegmentSums sums;
  FastSegment segment;
  segment.start = c.columnStart;
  segment.count = SAMPLES_PER_COLUMN;
  fastColumnSums(kernel, c.rows, c.steps, segment, sums);
  const std::optional<double> bound = columnErrorBound(c.rows, boundTerms(kernel));
  EXPECT_TRUE(bound.has_value());
  return settleSamples(
      sums, 0, SAMPLES_PER_COLUMN, zeroBound ? 0.0 : bound.value_or(0.0),
      ColumnContext{c.rows, c.plan, c.columnStart, bytes, nullptr, nullptr, kernel});
}

// The engineered sample lies within the bound of a whole number, so the
// fallback must recompute it; the bytes stay the plain loop's.
TEST(ExactFastColumn, SumsOnWholeNumbersAreRecomputedAndExact) {
  const std::vector<EngineeredColumn> columns = engineeredColumns(160);
  for (SynthesisKernel kernel : fastKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    for (const EngineeredColumn& c : columns) {
      SCOPED_TRACE(testing::Message() << "start " << c.columnStart << " sample " << c.sample
                                      << " rows " << c.rows.size());
      ColumnBytes bytes;
      const ColumnOutcome outcome = fastColumnBytes(kernel, c, false, bytes);
      EXPECT_GE(outcome.recomputed, 1u);
      ASSERT_TRUE(bytes == plainLoopBytes(c.rows, c.height, c.columnStart));
    }
  }
}

// The negative control: with the bound forced to 0 the same columns come out
// wrong, so the tests above can see an inexact kernel.
TEST(ExactFastColumn, WithTheBoundForcedToZeroEngineeredSumsDiffer) {
  const std::vector<EngineeredColumn> columns = engineeredColumns(160);
  for (SynthesisKernel kernel : fastKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    std::size_t differing = 0;
    for (const EngineeredColumn& c : columns) {
      ColumnBytes bytes;
      fastColumnBytes(kernel, c, true, bytes);
      if (bytes != plainLoopBytes(c.rows, c.height, c.columnStart)) ++differing;
    }
    EXPECT_GE(differing, columns.size() / 10);
    RecordProperty(std::string(kernelName(kernel)) + "_differing_columns",
                   std::to_string(differing));
  }
}

// The same control through the library's own switch: the whole synthesis of
// a one-column picture, which with the true bound is the plain loop's.
TEST(ExactFastColumn, TheZeroBoundSwitchMakesTheSynthesisInexact) {
  const std::vector<EngineeredColumn> columns = engineeredColumns(160, true);
  for (SynthesisKernel kernel : fastKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    std::size_t differing = 0;
    for (const EngineeredColumn& c : columns) {
      PaletteImage image;
      image.width = 1;
      image.height = static_cast<std::uint16_t>(c.height);
      image.rowsBottomUp = false;
      for (std::size_t i = 0; i < image.brightness.size(); ++i)
        image.brightness[i] = static_cast<std::uint8_t>(i);
      image.pixels.assign(c.height, 0);
      for (const ColumnRow& row : c.brightness)
        image.pixels[row.row] = static_cast<std::uint8_t>(row.amplitude);
      const ColumnBytes expected = plainLoopBytes(c.rows, c.height, 0);
      for (const bool zeroBound : {false, true}) {
        ColumnBytes bytes{};
        const auto sink = [&](std::size_t, std::span<const std::uint8_t> column) {
          std::copy(column.begin(), column.end(), bytes.begin());
          return true;
        };
        SynthesisOptions options;
        options.zeroBoundForTesting = zeroBound;
        ASSERT_EQ(
            synthesizeColumns(image, seedPlan(image, c.amplification), kernel, 1, sink, options),
            SynthesisResult::Complete);
        if (!zeroBound) {
          ASSERT_TRUE(bytes == expected);
        } else if (bytes != expected) {
          ++differing;
        }
      }
    }
    EXPECT_GE(differing, columns.size() / 10);
  }
}

// Amplitude sums the bound cannot be trusted for: the whole column is the
// plain loop's, infinities and not-a-number clipped as the plain loop clips.
TEST(ExactFastColumn, HugeAmplitudesGoThePlainWay) {
  const PaletteImage image = randomPicture(3, 50, 0, 5);
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double amplification;
    bool plain;
  } cases[] = {{1e280, false}, {1e289, true}, {1e300, true},
               {1e308, true},  {inf, true},   {std::nan(""), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amplification);
    const SynthesisPlan plan = seedPlan(image, c.amplification);
    std::vector<double> sums(SAMPLES_PER_COLUMN);
    ColumnBytes expected, bytes;
    synthesizeColumn(image, plan, 1, sums);
    encodeSamples(sums, expected);
    for (SynthesisKernel kernel : fastKernels()) {
      const ColumnSynthesizer synthesizer(image, plan, kernel);
      ColumnScratch scratch = synthesizer.scratch();
      EXPECT_EQ(synthesizer.synthesize(1, scratch, bytes).plain, c.plain);
      EXPECT_TRUE(bytes == expected);
    }
  }
}

// The bound of a column: both terms, their growth with the rows, and the
// amplitudes past which there is none; the SSE2 kernel, which rotates every
// block, with its δ and one rounding of each sum, the kernels with the
// recurrence with their own δ and two.
TEST(ExactFastColumn, BoundCoversTheSinesAndTheRoundingOfTheSums) {
  using fast_sine::U;
  const struct {
    SynthesisKernel kernel;
    double delta;
    double sumRoundings;
  } cases[] = {{SynthesisKernel::Sse2, fast_sine::FAST_SINE_DELTA, 2},
               {SynthesisKernel::Avx2, fast_sine::RECURRENCE_DELTA, 3},
               {SynthesisKernel::Avx512, fast_sine::RECURRENCE_DELTA, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(kernelName(c.kernel));
    const BoundTerms terms = boundTerms(c.kernel);
    const double r = c.sumRoundings * U;
    EXPECT_EQ(columnErrorBound({}, terms), 0x1p-1000);
    const std::vector<ColumnRow> one = {{5, 100.0}};
    const double b1 = *columnErrorBound(one, terms);
    EXPECT_GE(b1, 100.0 * (c.delta + 2 * U) + r * 100.0);
    EXPECT_LE(b1, (100.0 * (c.delta + 2 * U) + r * 100.0) * 1.001);
    std::vector<ColumnRow> many(1000, ColumnRow{5, 1.0});
    // Σ a·(δ + 2u) + r·Σ A_j with A_j = j.
    const double expected = 1000 * (c.delta + 2 * U) + r * (1000.0 * 1001 / 2);
    EXPECT_GE(*columnErrorBound(many, terms), expected);
    EXPECT_LE(*columnErrorBound(many, terms), expected * 1.001);
    ColumnBound added(terms);
    added.add(std::span(many).first(300));
    added.add(std::span(many).subspan(300));
    EXPECT_GE(*added.value(), expected);
    EXPECT_LE(*added.value(), expected * 1.001);
    many.push_back({6, 1e290});
    EXPECT_EQ(columnErrorBound(many, terms), std::nullopt);
  }
}

}  // namespace

// After the AVX2 and AVX-512 kernels the samples are settled four at a time:
// the same bytes, the same samples recomputed, the same floor and peak as
// one at a time, for sums of every kind (on whole numbers, clipped, zeros of
// both signs, not finite) and segments of every length.
TEST(ExactFastColumn, SamplesSettledFourAtATimeAreSettledAsOneAtATime) {
  const SynthesisPlan plan = planSynthesis(SoundShape{}, 400);
  const std::vector<ColumnRow> rows = {{5, 1000.0, 1000.0}, {77, 20.0, 20.0}};
  std::mt19937_64 random(4444);
  const auto randomSum = [&]() -> double {
    const double whole = static_cast<double>(static_cast<int>(random() % 80001) - 40000);
    switch (random() % 10) {
      case 0:
        return whole;
      case 1:
        return std::nextafter(whole, 1e9);
      case 2:
        return whole + 1e-7 * static_cast<double>(random() % 3);
      case 3:
        return random() % 2 ? 32700.0 + 1e-9 : -32700.5;
      case 4:
        return random() % 2 ? 0.0 : -0.0;
      case 5:
        return std::ldexp(1.0, static_cast<int>(random() % 2000) - 1000);
      case 6:
        return random() % 3 == 0   ? std::numeric_limits<double>::quiet_NaN()
               : random() % 2 == 0 ? std::numeric_limits<double>::infinity()
                                   : -std::numeric_limits<double>::infinity();
      default:
        return whole + static_cast<double>(random() % 1000000) / 1e6;
    }
  };
  for (SynthesisKernel kernel : {SynthesisKernel::Avx2, SynthesisKernel::Avx512}) {
    if (!kernelAvailable(kernel)) continue;
    SCOPED_TRACE(kernelName(kernel));
    for (int trial = 0; trial < 400; ++trial) {
      SegmentSums sums{};
      for (double& sum : sums) sum = randomSum();
      if (trial % 4 == 0)  // a segment with every sum finite
        for (double& sum : sums)
          if (!std::isfinite(sum)) sum = 1.5;
      const std::size_t count = trial % 2 ? SEGMENT_SAMPLES : 1 + random() % SEGMENT_SAMPLES;
      const double bounds[] = {0.0, 1e-9, 0.25, 3e4};
      const double bound = bounds[trial % 4];
      const std::size_t first = SEGMENT_SAMPLES * (trial % 2);
      std::vector<std::uint8_t> one(2 * (first + SEGMENT_SAMPLES)), four(one.size());
      PeakTracker onePeak, fourPeak;
      const ColumnOutcome oneOutcome = settleSamples(
          sums, first, count, bound,
          ColumnContext{rows, plan, 512, one, &onePeak, nullptr, SynthesisKernel::Sse2});
      const ColumnOutcome fourOutcome =
          settleSamples(sums, first, count, bound,
                        ColumnContext{rows, plan, 512, four, &fourPeak, nullptr, kernel});
      ASSERT_EQ(one, four) << "trial " << trial;
      EXPECT_EQ(oneOutcome.recomputed, fourOutcome.recomputed);
      EXPECT_EQ(oneOutcome.peakRecomputed, fourOutcome.peakRecomputed);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(onePeak.floor()),
                std::bit_cast<std::uint64_t>(fourPeak.floor()));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(onePeak.peak()),
                std::bit_cast<std::uint64_t>(fourPeak.peak()));
    }
  }
}
