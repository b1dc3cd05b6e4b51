// A column's bytes from a fast kernel, equal to the plain evaluation's by
// proof.
//
// The fast sums of synthesis_kernels.h differ from the plain evaluation's
// sums, but by at most a bound B that the column's amplitudes give
// (fast_synthesis.md): B = Σ_j [a_j·(δ + 2u + u·δ) + 2u·γ·A_j], A_j = a_1 +
// … + a_j, a_j the largest amplitude row j takes in the column (its ramp
// included), the same for all S samples. A sample is the monotone
// clip-and-truncate of its sum, so where the ends of the interval c' ± B give
// the same sample, that is the plain evaluation's sample; where they do not,
// the sample is recomputed by the plain evaluation alone. A column whose
// amplitudes the bound cannot be trusted for (their sum 1e290 or more, or
// not a number), and every column of a plan whose rows' frequencies pass
// what the fast sine is proven for, is computed the plain way as a whole.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "picture/palette_picture.h"
#include "synthesis/kernel_choice.h"
#include "synthesis/synthesis.h"
#include "synthesis/synthesis_kernels.h"

// Where the pixels of a picture are, as a PaletteImage holds them: one
// byte each, a stored row after the other, and the brightness of each byte.
struct PicturePixels {
  const std::uint8_t* pixels = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  bool rowsBottomUp = true;
  const std::array<std::uint8_t, 256>* brightness = nullptr;
};

PicturePixels picturePixels(const PaletteImage& image);

// The rows of `column` that sound (brightness not 0, or with smooth edges
// not 0 in the column before), top to bottom, with their amplitudes as the
// formulas compute them, into `rows` (cleared first): all of them, or those
// of the sound's rows firstRow..endRow − 1. The one place that reads the
// picture for the fast kernels.
void gatherColumnRows(const PicturePixels& picture, const SynthesisPlan& plan, std::size_t column,
                      std::size_t firstRow, std::size_t endRow, std::vector<ColumnRow>& rows);
void gatherColumnRows(const PaletteImage& image, const SynthesisPlan& plan, std::size_t column,
                      std::vector<ColumnRow>& rows);

// What the fast kernels need of a plan for every column: each row's
// constants (empty where the columns are computed the plain way: the plain
// kernel, or frequencies beyond what the fast sine is proven for), the
// ramp's r with a block's worth of padding, and the largest phase offset.
struct FastConstants {
  std::vector<RowSteps> steps;
  std::vector<double> ratios;
  std::int64_t largestOffset = 0;
};

// The constants of `plan` (for a picture `height` rows high) with `kernel`.
// Throws std::bad_alloc.
FastConstants fastConstants(const SynthesisPlan& plan, std::size_t height, SynthesisKernel kernel);

// The segment of the column whose first sample number is `columnStart`
// that begins at its sample `first`.
FastSegment fastSegment(const SynthesisPlan& plan, const FastConstants& constants,
                        std::int64_t columnStart, std::size_t first);

// Whether every sample number the fast kernels reach in the column whose
// first sample number is `columnStart`, with phase offsets up to
// `largestOffset`, lies within the fast sine's range.
bool withinFastRange(const SynthesisPlan& plan, std::int64_t columnStart,
                     std::int64_t largestOffset);

// Fast sums computed before the synthesis (while the picture was read):
// segment `segment` of column `column`, as fastColumnSums gives it for all
// the column's rows, and the column's bound.
class SumsAhead {
 public:
  // Whether there are sums for every segment of `column`.
  virtual bool has(std::size_t column) const = 0;
  virtual const SegmentSums& sums(std::size_t column, std::size_t segment) const = 0;
  // The column's bound, as columnErrorBound gives one, for a column it has.
  virtual std::optional<double> bound(std::size_t column) const = 0;
  // What its sums are multiplied by before they are settled: 1, or the
  // amplification of a sound whose sums were kept at amplification 1
  // (kept_sums.h).
  virtual double factor() const { return 1.0; }

 protected:
  ~SumsAhead() = default;
};

// A kernel's terms of the column bound, per row: â_j·product + A_j·sum
// (fast_synthesis.md, section 2).
struct BoundTerms {
  double product;  // δ + 2u + uδ
  double sum;      // the sum's roundings per row, times γ
};
BoundTerms boundTerms(SynthesisKernel kernel);

// The bound on |fast sum − plain sum| for every sample of a column of `rows`
// summed by a kernel with `terms`, rounded up; nullopt when the column must
// be computed the plain way.
std::optional<double> columnErrorBound(std::span<const ColumnRow> rows, BoundTerms terms);

// The bound that lets a column's sums at amplification 1 be scaled to any
// amplification A (fast_synthesis.md, section 6): K with |plain sum at A −
// A × (sum at 1)| ≤ A × K for every sample. For a kernel's sums, from
// their bound at amplification 1 as columnErrorBound gives it; for the
// plain evaluation's, from the column's rows. nullopt where the bound at
// amplification 1 is.
std::optional<double> scalingBound(std::optional<double> bound);
std::optional<double> plainScalingBound(std::span<const ColumnRow> rows);

// The same bound added up as the rows come, top to bottom, in any number of
// pieces: B = Σ_j (â_j·product + A_j·sum) term by term, each rounded
// (fast_synthesis.md, section 2). Not the same double as columnErrorBound's,
// but a bound all the same.
class ColumnBound {
 public:
  explicit ColumnBound(BoundTerms terms) : terms_(terms) {}
  void add(std::span<const ColumnRow> rows);
  std::optional<double> value() const;

 private:
  BoundTerms terms_;
  double total_ = 0;  // A_j
  double bound_ = 0;
  std::size_t rows_ = 0;
};

// The plain evaluation's sum for sample `sample` of the column starting at
// sample number `columnStart`, alone: the same operations in the same order.
double plainSample(std::span<const ColumnRow> rows, const SynthesisPlan& plan,
                   std::int64_t columnStart, std::size_t sample);

// The peak of a sound, the largest |acc_i| of all its samples, exactly as
// the plain evaluation gives it, gathered from columns computed on any
// threads in any order. NaN when any sum is not a number.
class PeakTracker {
 public:
  // A value no larger than the peak: the largest known |acc_i| or lower
  // bound of one. A sample whose |acc_i| is surely below it is not the peak.
  double floor() const { return floor_.load(std::memory_order_relaxed); }

  // Takes `lower`, a lower bound of some |acc_i|, as the floor when it is
  // higher; returns the floor after.
  double raiseFloor(double lower);

  // Takes |acc_i| of one sample, as the plain evaluation gives it.
  void offer(double sum);

  // The largest |acc_i| offered, NaN when one was not a number, 0 when none
  // was. Read once every column is done.
  double peak() const;

 private:
  std::atomic<double> floor_{0.0};
  std::atomic<double> exact_{0.0};
  std::atomic<bool> notANumber_{false};
};

// What it took to settle a column, or some of its samples.
struct ColumnOutcome {
  std::size_t recomputed = 0;      // samples recomputed by the plain evaluation for their bytes
  std::size_t peakRecomputed = 0;  // and for the peak alone
  bool plain = false;              // the whole column was computed the plain way
};

// The column whose samples are settled: its rows as gathered, the run's
// plan, the number of its first sample, where its bytes go (the whole
// column's), the peak it offers its samples to, if any, and, where the rows
// are not gathered yet, what gathers them.
struct ColumnContext {
  std::span<const ColumnRow> rows;  // or, with `lateRows`, gathered when first needed
  const SynthesisPlan& plan;
  std::int64_t columnStart = 0;
  std::span<std::uint8_t> bytes;
  PeakTracker* peak = nullptr;
  const std::function<std::span<const ColumnRow>()>* lateRows = nullptr;
  // The kernel that computed the sums: after the AVX2 and AVX-512 kernels
  // the samples are settled four at a time (the same decisions, the same
  // bytes).
  SynthesisKernel kernel = SynthesisKernel::Sse2;
};

// Settles `count` samples of `column` from sample `first` on, whose fast
// sums are `sums` and within `bound` of the plain evaluation's: writes their
// bytes and recomputes the samples the bound leaves open. With a peak, also
// offers it every sample whose |acc_i| could reach its floor, recomputed
// where the bound does not settle it.
ColumnOutcome settleSamples(const SegmentSums& sums, std::size_t first, std::size_t count,
                            double bound, const ColumnContext& column);

// Whether the fast kernels compute the columns of `plan`: every row's
// frequency within what the fast sine is proven for.
bool fastKernelsCover(const SynthesisPlan& plan);

// A thread's working space for its columns: reserved once, so that columns
// allocate nothing. The threads' spaces lie side by side, so each starts a
// cache line of its own, and no thread's writes slow another's.
struct alignas(64) ColumnScratch {
  std::vector<ColumnRow> rows;
  std::vector<double> sums;  // a whole column's, for the plain evaluation
  alignas(64) SegmentSums fastSums{};
};

class KeptSums;

// Computes the columns of one picture with one kernel; shared by all threads.
class ColumnSynthesizer {
 public:
  // Takes the row constants for a fast kernel (height × 88 bytes) and the
  // ramp of smooth edges (S / 2 ratios); throws
  // std::bad_alloc when they do not fit. `zeroBoundForTesting` settles every
  // column with a bound of 0, which is wrong on purpose: for the tests that
  // must see what an inexact kernel does. With `peak`, every column offers
  // it what settleSamples does.
  // With `ahead`, the sums it has are taken in place of the kernel's.
  // With `keep`, and the plan at amplification 1, the sums of every column
  // it has room for are kept in it, with their scaling bound.
  ColumnSynthesizer(const PaletteImage& image, const SynthesisPlan& plan, SynthesisKernel kernel,
                    bool zeroBoundForTesting = false, PeakTracker* peak = nullptr,
                    const SumsAhead* ahead = nullptr, KeptSums* keep = nullptr);

  // The scratch a thread needs. Throws std::bad_alloc.
  ColumnScratch scratch() const;

  // Computes `column` into `bytes` (2 × S of them), exactly the plain
  // evaluation's bytes, using `scratch` (from scratch()) as working space.
  ColumnOutcome synthesize(std::size_t column, ColumnScratch& scratch,
                           std::span<std::uint8_t> bytes) const;

 private:
  ColumnOutcome plainColumn(std::size_t column, ColumnScratch& scratch,
                            std::span<std::uint8_t> bytes) const;
  ColumnOutcome settleAhead(std::size_t column, ColumnScratch& scratch,
                            std::span<std::uint8_t> bytes) const;

  const PaletteImage& image_;
  const SynthesisPlan& plan_;
  const SynthesisKernel kernel_;
  const bool zeroBoundForTesting_;
  PeakTracker* const peak_;
  const SumsAhead* const ahead_;
  KeptSums* const keep_;
  const FastConstants constants_;
};
