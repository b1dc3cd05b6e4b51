// The fast kernels: a segment of a column's sums from fast sines, close to
// the plain evaluation's but not always equal to them.
//
// Each kernel adds the rows of a column in the plain evaluation's order, a
// product of sine and amplitude at a time, with the sines of fast_sine.h:
// every sine within fast_sine::FAST_SINE_DELTA of the plain evaluation's
// correctly rounded sine, or, in the AVX2 and AVX-512 kernels' rows of
// constant amplitude, every product within fast_sine::RECURRENCE_DELTA times
// the amplitude of the plain evaluation's exact product; every amplitude,
// the ramp of smooth edges included, is computed with the plain
// evaluation's operations.
// exact_fast_column.h turns such sums into the plain evaluation's exact
// samples. The kernels for an instruction set are built for it function by
// function, so the rest of the program stays portable; call them only where
// kernelAvailable says so.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "synthesis/fast_sine.h"
#include "synthesis/kernel_choice.h"
#include "synthesis/synthesis.h"

// The samples a fast kernel computes at a time.
constexpr std::size_t SEGMENT_SAMPLES = fast_sine::MAX_BLOCKS * fast_sine::BLOCK_SAMPLES;
using SegmentSums = std::array<double, SEGMENT_SAMPLES>;

// One row that sounds in a column: its row number, its amplitude c =
// ℓ(b(x, y)) × A and, with smooth edges, the amplitude p it moves from (c
// itself without).
struct ColumnRow {
  std::uint32_t row = 0;
  double amplitude = 0;
  double previous = 0;
};

// Up to SEGMENT_SAMPLES consecutive samples of a column, from sample `first`
// of the column on.
struct FastSegment {
  std::int64_t start = 0;  // S·x + first: the samples' number before the row's offset
  std::size_t count = 0;   // 1..SEGMENT_SAMPLES
  // With smooth edges, how many of the samples lie in the ramp (h − first,
  // or 0 when none does), and the ramp's r = (i + 1) / h from the
  // segment's first sample i = first on; readable 15 entries past the ramp.
  std::size_t ramp = 0;
  const double* ratios = nullptr;
};

// Fills sums[0 .. count) (and up to the end of the last block of sixteen)
// with the fast sums of `rows` (top to bottom) for `segment`: sums[j] adds
// fastSin(n·ω) × a for n = start + j + offset, a the row's amplitude or, in
// the ramp, p + (c − p) × r. A row whose amplitude is 0 adds only its ramp.
// `steps` holds the constants of every row of the picture. Every n must be
// at most fast_sine::MAX_SAMPLE_NUMBER and every ω at most
// fast_sine::MAX_FREQUENCY. `kernel` must be a fast kernel that is
// available.
void fastColumnSums(SynthesisKernel kernel, std::span<const ColumnRow> rows,
                    std::span<const RowSteps> steps, const FastSegment& segment, SegmentSums& sums);

// The same, adding `rows` to the sums already in `sums` (up to the end of the
// last block of sixteen) instead of clearing them first: the rows of a
// column given in pieces, top to bottom, give the sums fastColumnSums gives
// for all of them, bit for bit, since each sum takes its terms in the same
// order either way.
void addFastColumnSums(SynthesisKernel kernel, std::span<const ColumnRow> rows,
                       std::span<const RowSteps> steps, const FastSegment& segment,
                       SegmentSums& sums);

// The kernel's seeding sine and cosine of every x (0 ≤ x ≤
// fast_sine::MAX_ARGUMENT), each within fast_sine::SIN_COS_ERROR of the true
// value; the spans are of equal length. For tests.
void fastSinCos(SynthesisKernel kernel, std::span<const double> x, std::span<double> sines,
                std::span<double> cosines);

// One row for each kernel, the plain evaluation's among them: a new kernel
// is a file of its own and a row here (and its value of SynthesisKernel).
struct KernelRow {
  SynthesisKernel kernel = SynthesisKernel::Plain;
  std::string_view name;  // as kernelName gives it
  // Whether this build and this processor run it.
  bool (*available)() = nullptr;
  // addFastColumnSums and fastSinCos for its instruction set; null for the
  // plain evaluation and for a kernel this build has not.
  void (*sums)(std::span<const ColumnRow> rows, std::span<const RowSteps> steps,
               const FastSegment& segment, SegmentSums& sums) = nullptr;
  void (*sinCos)(std::span<const double> x, std::span<double> sines,
                 std::span<double> cosines) = nullptr;
  // Its rows of constant amplitude go on by the three-term recurrence, so
  // its column bound takes the recurrence's terms (exact_fast_column.h).
  bool recurrence = false;
  // Its samples are settled four at a time (AVX2, the same decisions and
  // bytes as one at a time).
  bool settlesFour = false;
};

// Every kernel, plain first and fastest last.
std::span<const KernelRow> kernelTable();

// The row of `kernel`.
const KernelRow& kernelRow(SynthesisKernel kernel);

// addFastColumnSums for one instruction set each (x86-64 builds only).
void fastColumnSumsSse2(std::span<const ColumnRow> rows, std::span<const RowSteps> steps,
                        const FastSegment& segment, SegmentSums& sums);
void fastColumnSumsAvx2(std::span<const ColumnRow> rows, std::span<const RowSteps> steps,
                        const FastSegment& segment, SegmentSums& sums);
void fastColumnSumsAvx512(std::span<const ColumnRow> rows, std::span<const RowSteps> steps,
                          const FastSegment& segment, SegmentSums& sums);
void fastSinCosSse2(std::span<const double> x, std::span<double> sines, std::span<double> cosines);
void fastSinCosAvx2(std::span<const double> x, std::span<double> sines, std::span<double> cosines);
void fastSinCosAvx512(std::span<const double> x, std::span<double> sines,
                      std::span<double> cosines);

// What a kernel does with one row of a segment, the same for every
// instruction set: how many blocks of sixteen samples it adds, how many of
// them from the start take the ramp (the last of them perhaps only in part),
// and the row's first sample number.
struct RowWork {
  std::size_t blocks = 0;
  std::size_t rampBlocks = 0;
  std::size_t wholeRampBlocks = 0;  // of the ramp's blocks, those wholly in it
  std::int64_t start = 0;
  std::int64_t last = 0;  // the last sample number of the last block
};

inline RowWork rowWork(const ColumnRow& row, const RowSteps& steps, const FastSegment& segment) {
  using fast_sine::BLOCK_SAMPLES;
  RowWork work;
  // A product with an amplitude of 0 is a zero, which leaves a sum as it is
  // (but for the sign of a zero sum): such a row adds its ramp alone.
  const std::size_t samples =
      row.amplitude == 0.0 ? std::min(segment.count, segment.ramp) : segment.count;
  work.blocks = (samples + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES;
  // p = c ramps to c itself: p + 0 × r = p.
  if (row.previous != row.amplitude)
    work.rampBlocks = std::min(work.blocks, (segment.ramp + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES);
  work.wholeRampBlocks = std::min(work.rampBlocks, segment.ramp / BLOCK_SAMPLES);
  work.start = segment.start + steps.offset;
  work.last = work.start + static_cast<std::int64_t>(work.blocks * BLOCK_SAMPLES) - 1;
  return work;
}

// Whether a row's seeds are moved to second order: where fl(n·ω) <
// NEAR_ARGUMENT for the last n, it is for every n, and first order is
// enough.
inline bool secondOrderMove(const RowWork& work, const RowSteps& steps) {
  return !(static_cast<double>(work.last) * steps.frequency < fast_sine::NEAR_ARGUMENT);
}

// The vector kernels start the rows a batch at a time before adding their
// blocks: the seeds of one row do not wait for the blocks of the row
// before, so the processor works on several rows' seeds at once. A started
// row: its work, its order of move and its lanes at the first block.
constexpr std::size_t BATCH_ROWS = 16;

template <typename Lanes>
struct StartedRow {
  RowWork work;
  bool secondOrder = false;
  Lanes lanes;
};
