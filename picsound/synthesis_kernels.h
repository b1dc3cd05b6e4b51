// The fast kernels: a column's sums from fast sines, close to the plain
// loop's but not always equal to them.
//
// Each kernel adds the rows of a column in the plain loop's order, a product
// of sine and amplitude at a time, with the sines of fast_sine.h: every sine
// within fast_sine::FAST_SINE_DELTA of the plain loop's correctly rounded
// sine. exact_fast_column.h
// turns such sums into the plain loop's exact samples. The kernels for an
// instruction set are built for it function by function, so the rest of the
// program stays portable; call them only where kernelAvailable says so.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "picsound/fast_sine.h"
#include "picsound/kernel_choice.h"
#include "picsound/synthesis.h"

// The samples a fast kernel computes at a time.
constexpr std::size_t SEGMENT_SAMPLES = 256;
using SegmentSums = std::array<double, SEGMENT_SAMPLES>;

// One row that sounds in a column: its row number, its amplitude c =
// ℓ(b(x, y)) × A and, with smooth edges, the amplitude p it moves from.
struct ColumnRow {
  std::uint32_t row = 0;
  double amplitude = 0;
  double previous = 0;
};

// Fills `sums` with the fast sums of `rows` (top to bottom) for the column
// whose first sample is number `columnStart`: sums[i] adds
// fastSin(n·f) × a for n = columnStart + i + 2·row. `steps` holds the
// constants of every row of the picture. The last n must not exceed
// fast_sine::MAX_SAMPLE_NUMBER. `kernel` must be a fast kernel that is
// available.
void fastColumnSums(SynthesisKernel kernel, std::span<const ColumnRow> rows,
                    std::span<const RowSteps> steps, std::int64_t columnStart, SegmentSums& sums);

// The kernel's seeding sine and cosine of every x (0 ≤ x ≤
// fast_sine::MAX_ARGUMENT), each within fast_sine::SIN_COS_ERROR of the true
// value; the spans are of equal length. For tests.
void fastSinCos(SynthesisKernel kernel, std::span<const double> x, std::span<double> sines,
                std::span<double> cosines);

// The same, for one instruction set each (x86-64 builds only).
void fastColumnSumsSse2(std::span<const ColumnRow> rows, std::span<const RowSteps> steps,
                        std::int64_t columnStart, SegmentSums& sums);
void fastColumnSumsAvx2(std::span<const ColumnRow> rows, std::span<const RowSteps> steps,
                        std::int64_t columnStart, SegmentSums& sums);
void fastSinCosSse2(std::span<const double> x, std::span<double> sines, std::span<double> cosines);
void fastSinCosAvx2(std::span<const double> x, std::span<double> sines, std::span<double> cosines);
