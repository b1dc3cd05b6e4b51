// The columns of a sound measured as its samples arrive: the sound is read
// in blocks, and only the samples of the columns in flight are held. Each
// column's measure sees a window of the sound around it (samples outside
// the sound counted as 0) and gives one value per row; the columns are
// shared out over threads and handed over in order, the same numbers
// whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

// Fills `into` from its start with the next samples; returns how many, 0 at
// the end.
using SampleSource = std::function<std::size_t(std::span<double> into)>;

// A thread's measure of one column: column `column`'s window of samples in,
// one value per row out.
using ColumnWork =
    std::function<void(std::size_t column, std::span<const double> window, std::span<double> out)>;

struct ColumnWindows {
  std::size_t samplesPerColumn = 0;  // S
  std::size_t lead = 0;              // the samples before the column's first that its window takes
  std::size_t length = 0;            // the window's samples
  std::size_t rows = 0;              // values per column
};

// Receives column `column`'s values, in column order.
using ColumnValues = std::function<void(std::size_t column, std::span<const double> values)>;

// Measures every column of the sound that `source` gives: ⌈N / S⌉ of them
// for N samples, the last padded with silence. `makeWork` is called once per
// thread, on the calling thread, before any column is measured. Returns N.
// Throws std::bad_alloc.
std::uint64_t measureColumns(const SampleSource& source, const ColumnWindows& windows,
                             unsigned threads, const std::function<ColumnWork()>& makeWork,
                             const ColumnValues& sink);
