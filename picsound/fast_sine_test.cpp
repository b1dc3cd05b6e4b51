#include "picsound/fast_sine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "picsound/synthesis_kernels.h"

namespace {

using fast_sine::U;

std::vector<SynthesisKernel> fastKernels() {
  std::vector<SynthesisKernel> kernels = availableKernels();
  kernels.erase(kernels.begin());  // plain
  return kernels;
}

// Arguments of the form n·(y/H) that the fast sines meet, many of them next to
// multiples of π/2, where the reduction leaves little of the argument.
std::vector<double> seedArguments() {
  std::mt19937_64 random(4711);
  std::vector<double> x = {0.0, 0x1p-30, 0.5, 1.0, fast_sine::MAX_ARGUMENT};
  for (int i = 0; i < 20000; ++i) {
    const double height = static_cast<double>(1 + random() % 65535);
    const double f = static_cast<double>(random() % static_cast<std::uint64_t>(height)) / height;
    x.push_back(static_cast<double>(random() % fast_sine::MAX_SAMPLE_NUMBER) * f);
    // The n whose n·f comes nearest to k·π/2, and its neighbours.
    if (f == 0) continue;
    const double k = static_cast<double>(
        random() % static_cast<std::uint64_t>(fast_sine::MAX_ARGUMENT / 1.5708));
    const double n = std::round(k * 1.5707963267948966 / f);
    for (double d : {-1.0, 0.0, 1.0})
      if (n + d >= 0 && n + d <= fast_sine::MAX_ARGUMENT) x.push_back((n + d) * f);
  }
  for (int k = 1; k < 20000; ++k) {
    double near = std::nextafter(k * 1.5707963267948966, 0.0);
    for (int step = 0; step < 5; ++step) {
      x.push_back(near);
      near = std::nextafter(near, 1e300);
    }
  }
  return x;
}

// The seeds' sine and cosine are within what the bound takes for them.
TEST(FastSine, SeedSineAndCosineStayWithinTheirBound) {
  const std::vector<double> x = seedArguments();
  std::vector<double> sines(x.size()), cosines(x.size());
  for (SynthesisKernel kernel : fastKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    fastSinCos(kernel, x, sines, cosines);
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double error =
          std::max(std::fabs(sines[i] - std::sin(x[i])), std::fabs(cosines[i] - std::cos(x[i])));
      ASSERT_LE(error, fast_sine::SIN_COS_ERROR + fast_sine::LIBRARY_SINE_ERROR) << x[i];
      worst = std::max(worst, error);
    }
    RecordProperty(std::string(kernelName(kernel)) + "_largest_seed_difference_in_u",
                   std::to_string(worst / U));
  }
}

// Every sine a kernel adds is within δ of the C library's at fl(n·f): a
// column of one row with amplitude 1 holds the kernel's sines themselves.
TEST(FastSine, ColumnSinesStayWithinDeltaOfTheLibrary) {
  std::mt19937_64 random(1322);
  std::vector<RowSteps> table(65535);
  for (SynthesisKernel kernel : fastKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    double worst = 0;
    for (int trial = 0; trial < 6000; ++trial) {
      const auto height = static_cast<std::uint32_t>(1 + random() % 65535);
      const auto y = static_cast<std::uint32_t>(random() % height);
      const RowSteps steps = rowSteps(y, height);
      std::int64_t column = static_cast<std::int64_t>(random() % 65536);
      if (trial % 2 && steps.frequency > 0) {
        // The column whose samples pass a multiple of π/2.
        const double k = static_cast<double>(random() % 10000000);
        const auto n = static_cast<std::int64_t>(k * 1.5707963267948966 / steps.frequency);
        column = std::min<std::int64_t>((std::max<std::int64_t>(n - 2 * y, 0)) / 256, 65535);
      }
      table[y] = steps;
      const ColumnRow row{y, 1.0};
      ColumnAccumulator sums;
      fastColumnSums(kernel, std::span(&row, 1), table, 256 * column, sums);
      for (std::size_t i = 0; i < SAMPLES_PER_COLUMN; ++i) {
        const auto n = static_cast<double>(256 * column + static_cast<std::int64_t>(i) + 2 * y);
        const double error = std::fabs(sums[i] - std::sin(n * steps.frequency));
        ASSERT_LE(error, fast_sine::FAST_SINE_BOUND) << "n " << n << " f " << steps.frequency;
        worst = std::max(worst, error);
      }
    }
    RecordProperty(std::string(kernelName(kernel)) + "_largest_sine_difference_in_u",
                   std::to_string(worst / U));
  }
}

// The exact angle difference needs the halves of f to multiply exactly with
// every n < 2^25: at most 26 and 27 significant bits, adding up to f.
TEST(FastSine, RowStepsSplitTheFrequencyExactly) {
  for (std::uint32_t height : {1u, 3u, 400u, 1000u, 65535u}) {
    for (std::uint32_t y : {0u, 1u, height / 3, height - 1}) {
      if (y >= height) continue;
      const RowSteps steps = rowSteps(y, height);
      EXPECT_EQ(steps.frequency, static_cast<double>(y) / static_cast<double>(height));
      EXPECT_EQ(steps.frequencyHigh + steps.frequencyLow, steps.frequency);
      if (steps.frequencyHigh != 0) {
        EXPECT_LE(fast_sine::significantBits(steps.frequencyHigh), 26);
      }
      if (steps.frequencyLow != 0) {
        EXPECT_LE(fast_sine::significantBits(steps.frequencyLow), 27);
      }
      EXPECT_EQ(steps.cos16, std::cos(16 * steps.frequency));
    }
  }
}

}  // namespace
