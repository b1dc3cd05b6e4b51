// The columns of samples held in memory, measured as soundpic measures a
// sound's: through measureColumns on a number of threads. For soundpic's
// tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "soundpic/analysis.h"

// Runs the columns of `samples` through measureColumns on `threads`, each
// column's values in order, every sample read.
inline std::vector<std::vector<double>> columnsOf(const std::vector<double>& samples,
                                                  const ColumnWindows& windows, unsigned threads,
                                                  const std::function<ColumnWork()>& makeWork) {
  std::size_t at = 0;
  const SampleSource source = [&](std::span<double> into) {
    const std::size_t count = std::min(into.size(), samples.size() - at);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), count, into.begin());
    at += count;
    return count;
  };
  std::vector<std::vector<double>> columns;
  const std::uint64_t n = measureColumns(source, windows, threads, makeWork,
                                         [&](std::size_t column, std::span<const double> values) {
                                           EXPECT_EQ(column, columns.size());
                                           columns.emplace_back(values.begin(), values.end());
                                         });
  EXPECT_EQ(n, samples.size());
  return columns;
}
