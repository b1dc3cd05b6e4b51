#include "synthesis/parallel_synthesis.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "synthesis/early_sums.h"
#include "synthesis/kept_sums.h"
#include "synthesis/synthesis_modes_testing.h"

namespace {

// A picture of random colours with some black pixels, so rows are skipped in
// some columns and not in others.
PaletteImage randomImage(std::uint16_t width, std::uint16_t height) {
  std::mt19937 random(20261222);
  ColourMap colours{};
  for (Colour& colour : colours)
    colour = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
              static_cast<std::uint8_t>(random())};
  colours[0] = {0, 0, 0};
  PaletteImage image;
  image.width = width;
  image.height = height;
  image.rowsBottomUp = true;
  image.brightness = brightnessTable(colours);
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::uint8_t& pixel : image.pixels)
    pixel = random() % 4 == 0 ? 0 : static_cast<std::uint8_t>(random());
  return image;
}

struct HandedOver {
  std::vector<std::size_t> columns;
  std::vector<std::uint8_t> bytes;
};

SynthesisPlan seedPlan(const PaletteImage& image, double amplification) {
  return planSynthesis(SoundShape{.amplification = amplification}, image.height);
}

HandedOver runColumns(const PaletteImage& image, double amplification, unsigned threads,
                      SynthesisResult expected = SynthesisResult::Complete,
                      std::size_t lastColumn = SIZE_MAX) {
  HandedOver out;
  const auto sink = [&](std::size_t column, std::span<const std::uint8_t> bytes) {
    out.columns.push_back(column);
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
    return column != lastColumn;
  };
  EXPECT_EQ(
      synthesizeColumns(image, seedPlan(image, amplification), fastestKernel(), threads, sink),
      expected);
  return out;
}

// The bytes of the plain evaluation: one column at a time, in order.
std::vector<std::uint8_t> oneColumnAtATime(const PaletteImage& image, const SynthesisPlan& plan) {
  std::vector<std::uint8_t> bytes;
  std::vector<double> sums(plan.samplesPerColumn);
  std::vector<std::uint8_t> column(2 * sums.size());
  for (std::size_t x = 0; x < image.width; ++x) {
    synthesizeColumn(image, plan, x, sums);
    encodeSamples(sums, column);
    bytes.insert(bytes.end(), column.begin(), column.end());
  }
  return bytes;
}

// The largest |acc_i| of the plain evaluation.
double plainPeak(const PaletteImage& image, const SynthesisPlan& plan) {
  std::vector<double> sums(plan.samplesPerColumn);
  double peak = 0.0;
  for (std::size_t x = 0; x < image.width; ++x) {
    synthesizeColumn(image, plan, x, sums);
    for (double sum : sums) peak = std::max(peak, std::fabs(sum));
  }
  return peak;
}

std::vector<std::uint8_t> oneColumnAtATime(const PaletteImage& image, double amplification) {
  return oneColumnAtATime(image, seedPlan(image, amplification));
}

std::vector<std::size_t> columnsUpTo(std::size_t last) {
  std::vector<std::size_t> columns;
  for (std::size_t x = 0; x <= last; ++x) columns.push_back(x);
  return columns;
}

// Amplification 90 makes many sums pass the clip limit, so clipping is
// compared too.
TEST(ParallelSynthesis, AnyThreadCountGivesTheSameBytesInColumnOrder) {
  const PaletteImage image = randomImage(301, 23);
  const std::vector<std::uint8_t> expected = oneColumnAtATime(image, 90.0);
  for (unsigned threads : {1u, 2u, 3u, 8u, 64u, 1000u}) {
    SCOPED_TRACE(threads);
    const HandedOver out = runColumns(image, 90.0, threads);
    EXPECT_EQ(out.columns, columnsUpTo(image.width - 1));
    EXPECT_TRUE(out.bytes == expected);
  }
}

// Every kernel on several threads: the plain loop's bytes, and the counts of
// what the columns took.
TEST(ParallelSynthesis, EveryKernelOnThreadsGivesThePlainBytes) {
  const PaletteImage image = randomImage(120, 300);
  for (double amplification : {1.0, 90.0}) {
    const std::vector<std::uint8_t> expected = oneColumnAtATime(image, amplification);
    for (SynthesisKernel kernel : availableKernels()) {
      for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << kernelName(kernel) << ", " << threads << " threads");
        SynthesisCounts counts;
        SynthesisOptions options;
        options.counts = &counts;
        std::vector<std::uint8_t> bytes;
        const auto sink = [&](std::size_t, std::span<const std::uint8_t> column) {
          bytes.insert(bytes.end(), column.begin(), column.end());
          return true;
        };
        EXPECT_EQ(synthesizeColumns(image, seedPlan(image, amplification), kernel, threads, sink,
                                    options),
                  SynthesisResult::Complete);
        EXPECT_TRUE(bytes == expected);
        EXPECT_EQ(counts.columns, image.width);
        EXPECT_EQ(counts.samples, image.width * SAMPLES_PER_COLUMN);
        EXPECT_EQ(counts.plainColumns, kernel == SynthesisKernel::Plain ? image.width : 0u);
        EXPECT_LT(counts.recomputedSamples, counts.samples / 1000 + 1);
      }
    }
  }
}

// Every kernel, in every mode, on one thread and on several, at
// amplifications that keep the sums in range and that clip many of them:
// the bytes of the plain evaluation, and its peak exactly.
TEST(ParallelSynthesis, EveryKernelGivesThePlainBytesInEveryMode) {
  const PaletteImage image = randomImage(24, 70);
  for (const SynthesisMode& mode : synthesisModes()) {
    for (double amplification : {0.7, 90.0}) {
      SoundShape shape = mode.shape;
      shape.amplification = amplification;
      const SynthesisPlan plan = planSynthesis(shape, image.height);
      const std::vector<std::uint8_t> expected = oneColumnAtATime(image, plan);
      const double expectedPeak = plainPeak(image, plan);
      for (SynthesisKernel kernel : availableKernels()) {
        for (unsigned threads : {1u, 4u}) {
          SCOPED_TRACE(testing::Message()
                       << mode.what << ", amplification " << amplification << ", "
                       << kernelName(kernel) << ", " << threads << " threads");
          SynthesisCounts counts;
          double peak = -1.0;
          SynthesisOptions options;
          options.counts = &counts;
          options.peak = &peak;
          std::vector<std::uint8_t> bytes;
          const auto sink = [&](std::size_t, std::span<const std::uint8_t> column) {
            bytes.insert(bytes.end(), column.begin(), column.end());
            return true;
          };
          EXPECT_EQ(synthesizeColumns(image, plan, kernel, threads, sink, options),
                    SynthesisResult::Complete);
          EXPECT_TRUE(bytes == expected);
          EXPECT_EQ(peak, expectedPeak);
          EXPECT_EQ(counts.samples, std::uint64_t{image.width} * shape.samplesPerColumn);
        }
      }
    }
  }
}

// --normalize as a run makes it: the peak at amplification 1 found with
// the sums kept, then the sound at the amplification it gives from the kept
// sums scaled. The bytes of the plain evaluation at that amplification, in
// every mode, with every kernel, on one thread and on several, with room
// for every column's sums, for some (the rest synthesised again) or for
// none; every column with room is taken from its kept sums.
TEST(ParallelSynthesis, NormalizingFromKeptSumsGivesThePlainBytes) {
  const PaletteImage image = randomImage(21, 70);
  for (const SynthesisMode& mode : synthesisModes()) {
    const std::size_t segments =
        (mode.shape.samplesPerColumn + SEGMENT_SAMPLES - 1) / SEGMENT_SAMPLES;
    const std::size_t columnBytes = segments * sizeof(SegmentSums);
    // The peak is exact whatever computes it, so the amplification is the
    // same for every kernel.
    SynthesisPlan normalized = planSynthesis(mode.shape, image.height);
    const double expectedAmplification = normalizedAmplification(plainPeak(image, normalized));
    setAmplification(normalized, expectedAmplification);
    const std::vector<std::uint8_t> expected = oneColumnAtATime(image, normalized);
    for (const std::size_t room : {std::size_t{21}, std::size_t{8}, std::size_t{0}}) {
      for (SynthesisKernel kernel : availableKernels()) {
        for (unsigned threads : {1u, 4u}) {
          SCOPED_TRACE(testing::Message() << mode.what << ", room for " << room << ", "
                                          << kernelName(kernel) << ", " << threads << " threads");
          SynthesisPlan plan = planSynthesis(mode.shape, image.height);
          KeptSums kept(image.width, plan.samplesPerColumn, room * columnBytes + columnBytes / 2);
          ASSERT_EQ(kept.room(), room);
          double peak = -1.0;
          SynthesisOptions first;
          first.peak = &peak;
          first.keep = &kept;
          const auto ignore = [](std::size_t, std::span<const std::uint8_t>) { return true; };
          synthesizeColumns(image, plan, kernel, threads, ignore, first);
          const double amplification = normalizedAmplification(peak);
          ASSERT_EQ(amplification, expectedAmplification);
          setAmplification(plan, amplification);
          kept.scaleTo(amplification);
          for (std::size_t column = 0; column < image.width; ++column)
            EXPECT_EQ(kept.has(column), column < room) << column;

          std::vector<std::uint8_t> bytes;
          SynthesisOptions second;
          second.ahead = &kept;
          synthesizeColumns(
              image, plan, kernel, threads,
              [&](std::size_t, std::span<const std::uint8_t> column) {
                bytes.insert(bytes.end(), column.begin(), column.end());
                return true;
              },
              second);
          EXPECT_TRUE(bytes == expected);
        }
      }
    }
  }
}

// The picture as the reader hands it over: stored top row first (so that
// its rows come in the sound's order, or upright in the reverse one), the
// same pixels as `image`.
Picture asRead(const PaletteImage& image, bool rowsBottomUp, const ColourMap& colours) {
  Picture picture;
  picture.header.width = static_cast<std::uint16_t>(image.width);
  picture.header.height = static_cast<std::uint16_t>(image.height);
  picture.header.rowsBottomUp = rowsBottomUp;
  picture.header.hasColourMap = true;
  picture.layout = PixelLayout::Index;
  picture.colours = colours;
  picture.columns = picture.header.width;
  picture.rows = picture.header.height;
  picture.pixels = image.pixels;
  return picture;
}

// Sums started while the picture is read, told of its rows a few at a time
// from another thread, give the bytes and the peak of the synthesis without
// them, in every mode whose row order allows them; a picture told of only in
// part leaves them unused.
TEST(ParallelSynthesis, SumsStartedWhileThePictureIsReadGiveTheSameBytes) {
  std::mt19937 random(25);
  ColourMap colours{};
  for (Colour& colour : colours)
    colour = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
              static_cast<std::uint8_t>(random())};
  colours[0] = {0, 0, 0};
  PaletteImage image = randomImage(40, 150);
  image.brightness = brightnessTable(colours);
  for (const SynthesisMode& mode : synthesisModes()) {
    SoundShape shape = mode.shape;
    shape.amplification = 90.0;
    const SynthesisPlan plan = planSynthesis(shape, image.height);
    // Stored in the sound's row order: bottom row first only upright.
    image.rowsBottomUp = shape.upright;
    const Picture picture = asRead(image, image.rowsBottomUp, colours);
    const std::vector<std::uint8_t> expected = oneColumnAtATime(image, plan);
    const double expectedPeak = plainPeak(image, plan);
    for (SynthesisKernel kernel : availableKernels()) {
      for (bool whole : {true, false}) {
        SCOPED_TRACE(testing::Message() << mode.what << ", " << kernelName(kernel)
                                        << (whole ? "" : ", told of in part"));
        std::unique_ptr<EarlySums> early =
            EarlySums::start(plan, picture.header, kernel, 4, /*leastPixels=*/1);
        if (kernel == SynthesisKernel::Plain) {
          EXPECT_EQ(early, nullptr);
          continue;
        }
        ASSERT_NE(early, nullptr);
        std::thread reader([&] {
          const std::size_t last = whole ? image.height : image.height - 1;
          for (std::size_t rows = 1;; rows = std::min(rows + 7, last)) {
            early->rowsComplete(picture, picture.pixels.data(), rows);
            if (rows == last) break;
          }
        });
        reader.join();
        early->finish();
        for (std::size_t x = 0; x < image.width; ++x) ASSERT_EQ(early->has(x), whole);

        double peak = -1.0;
        SynthesisOptions options;
        options.peak = &peak;
        options.ahead = early.get();
        std::vector<std::uint8_t> bytes;
        const auto sink = [&](std::size_t, std::span<const std::uint8_t> column) {
          bytes.insert(bytes.end(), column.begin(), column.end());
          return true;
        };
        EXPECT_EQ(synthesizeColumns(image, early->plan(), kernel, 3, sink, options),
                  SynthesisResult::Complete);
        EXPECT_TRUE(bytes == expected);
        EXPECT_EQ(peak, expectedPeak);
      }
    }
  }
}

// Where the stored rows come in the reverse of the sound's order, or the
// picture is too small, nothing is started.
TEST(ParallelSynthesis, SumsAreStartedOnlyWhereTheRowsComeInTheSoundsOrder) {
  const PaletteImage image = randomImage(40, 150);
  const Picture picture = asRead(image, true, ColourMap{});
  const SynthesisPlan plan = planSynthesis(SoundShape{.amplification = 1.0}, image.height);
  EXPECT_EQ(EarlySums::start(plan, picture.header, fastestKernel(), 4, 1), nullptr);
  Picture topDown = asRead(image, false, ColourMap{});
  EXPECT_EQ(EarlySums::start(plan, topDown.header, fastestKernel(), 4), nullptr);  // too small
  EXPECT_EQ(EarlySums::start(plan, topDown.header, fastestKernel(), 1, 1), nullptr);
  EXPECT_EQ(fastestKernel() == SynthesisKernel::Plain,
            EarlySums::start(plan, topDown.header, fastestKernel(), 4, 1) == nullptr);
}

TEST(ParallelSynthesis, PicturesWithNoOrOneColumn) {
  for (std::uint16_t width : {0, 1}) {
    const PaletteImage image = randomImage(width, 5);
    const HandedOver out = runColumns(image, 3.0, 8);
    EXPECT_EQ(out.columns.size(), width);
    EXPECT_TRUE(out.bytes == oneColumnAtATime(image, 3.0));
  }
}

// A write failure stops the run: nothing after the refused column is handed
// over, and every thread has ended when the call returns.
TEST(ParallelSynthesis, StopsAtTheColumnTheSinkRefuses) {
  const PaletteImage image = randomImage(200, 4);
  for (unsigned threads : {1u, 4u}) {
    for (std::size_t last : {std::size_t{0}, std::size_t{57}, std::size_t{199}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, refused at " << last);
      const HandedOver out = runColumns(image, 1.0, threads, SynthesisResult::Stopped, last);
      EXPECT_EQ(out.columns, columnsUpTo(last));
    }
  }
}

// `taskset -c 0 picsound …` runs on one processor and so on one thread.
TEST(ParallelSynthesis, ThreadsFollowTheProcessorsTheProcessMayUse) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_GE(synthesisThreads(), 1u);
  EXPECT_LE(synthesisThreads(), static_cast<unsigned>(CPU_COUNT(&allowed)));
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(synthesisThreads(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

}  // namespace
