#include "synthesis/exact_fast_column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "synthesis/correct_sine.h"
#include "synthesis/kept_sums.h"
#include "synthesis/limits.h"

namespace {

using fast_sine::FAST_SINE_DELTA;
using fast_sine::RECURRENCE_DELTA;
using fast_sine::U;

// The terms of the bound per row, a·product + A·sum, for at most MAX_ROWS
// rows (fast_synthesis.md, section 2). The SSE2 kernel rotates every block
// and takes each product into the sum with one rounding of the sum: γ = (1 +
// δ)·(1 + u)^(m+1) ≤ 1 + 2^−30. The AVX2 and AVX-512 kernels' recurrence
// rows add P − e·Q in two roundings of the sum, and their fast products are
// within a larger δ: 3u for the sums, and γ = (1 + δ)·(1 + |e|)·(1 +
// u)^(2m+2) ≤ 1 + 2^−24 (their other rows are within both).
constexpr std::size_t MAX_ROWS = 65536;
constexpr BoundTerms ROTATION_TERMS{FAST_SINE_DELTA + 2 * U + U * FAST_SINE_DELTA,
                                    2 * U*(1 + 0x1p-30)};
static_assert(FAST_SINE_DELTA + 2.0 * (MAX_ROWS + 1) * U <= 0x1p-31);
constexpr BoundTerms RECURRENCE_TERMS{RECURRENCE_DELTA + 2 * U + U * RECURRENCE_DELTA,
                                      3 * U*(1 + 0x1p-24)};
// The three factors' small parts add up to about 2^−25, and their products
// are far below the rest of 2^−24.
static_assert(RECURRENCE_DELTA + fast_sine::NEAR_ROUNDING + 2.0 * (2 * MAX_ROWS + 2) * U <=
              0x1.1p-25);
// The bound's own sums of positive terms round down by less than a factor
// (1 − u)^(4m); this covers that, and the roundings of the decision's ends
// c' ± w where |c'| is too small against the bound for w's 4u·|c'| to cover
// them (fast_synthesis.md, section 3). BOUND_FLOOR covers the absolute
// rounding of numbers below the normal range, at most 2^−1074 per operation.
constexpr double BOUND_ROUNDING = 1 + 0x1p-20;
static_assert(4.0 * MAX_ROWS * U <= 0x1p-22);
constexpr double BOUND_FLOOR = 0x1p-1000;
// Beyond this the sums could overflow.
constexpr double AMPLITUDE_LIMIT = 1e290;

// The longest sound's last sample number, the last block of a segment
// included, is within the fast sine's range, so the check in synthesize only
// guards against a change of the limits.
constexpr std::int64_t LARGEST_SIDE = std::numeric_limits<decltype(PaletteImage::width)>::max();
static_assert(std::numeric_limits<decltype(PaletteImage::height)>::max() == LARGEST_SIDE);
constexpr std::int64_t LARGEST_OFFSET = std::max(2 * (LARGEST_SIDE - 1), SCATTER_MODULUS - 1);
static_assert(std::int64_t{MAX_SAMPLES_PER_COLUMN} * LARGEST_SIDE - 1 + LARGEST_OFFSET +
                  static_cast<std::int64_t>(fast_sine::BLOCK_SAMPLES) <=
              fast_sine::MAX_SAMPLE_NUMBER);
static_assert(LARGEST_SIDE <= static_cast<std::int64_t>(MAX_ROWS));

// What a column's sums at amplification 1 scaled by A take on top of their
// own bound, per row, as â_j·product + A_j·sum (fast_synthesis.md, section
// 6): the amplitudes' roundings at A and at 1 (6.02u + 5.01u) and the
// products' (u + u), and the two plain sums' roundings.
constexpr BoundTerms SCALING_TERMS{14 * U, 2 * U*(1 + 0x1p-30)};

// A ramp amplitude p + (c − p) × r with 0 < r ≤ 1 lies between p and c but
// for its three roundings: within max(|p|, |c|) × (1 + 5.01u)
// (fast_synthesis.md, section 2).
constexpr double RAMP_MARGIN = 1 + 8 * U;

void putSample(std::int16_t sample, std::span<std::uint8_t> bytes, std::size_t i) {
  const auto bits = static_cast<std::uint16_t>(sample);
  bytes[2 * i] = static_cast<std::uint8_t>(bits & 0xFF);
  bytes[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
}

// Raises `value` to `candidate` when that is higher.
void raise(std::atomic<double>& value, double candidate) {
  double now = value.load(std::memory_order_relaxed);
  while (now < candidate &&
         !value.compare_exchange_weak(now, candidate, std::memory_order_relaxed)) {
  }
}

}  // namespace

bool fastKernelsCover(const SynthesisPlan& plan) {
  return std::all_of(plan.frequencies.begin(), plan.frequencies.end(), [](double omega) {
    return omega >= 0.0 && omega <= fast_sine::MAX_FREQUENCY;
  });
}

double PeakTracker::raiseFloor(double lower) {
  raise(floor_, lower);
  return floor();
}

void PeakTracker::offer(double sum) {
  if (std::isnan(sum)) {
    notANumber_.store(true, std::memory_order_relaxed);
    return;
  }
  const double magnitude = std::fabs(sum);
  raise(exact_, magnitude);
  raise(floor_, magnitude);
}

double PeakTracker::peak() const {
  if (notANumber_.load(std::memory_order_relaxed)) return std::numeric_limits<double>::quiet_NaN();
  return exact_.load(std::memory_order_relaxed);
}

PicturePixels picturePixels(const PaletteImage& image) {
  return {image.pixels.data(), image.width, image.height, image.rowsBottomUp, &image.brightness};
}

void gatherColumnRows(const PicturePixels& picture, const SynthesisPlan& plan, std::size_t column,
                      std::size_t firstRow, std::size_t endRow, std::vector<ColumnRow>& rows) {
  rows.clear();
  // Row y of the sound is a stored row of the picture, walked with a step
  // of one stored row up or down (pixelAt and brightnessAt as one walk).
  const std::size_t height = picture.height, width = picture.width;
  if (firstRow >= endRow) return;
  const bool topDown = plan.upright == picture.rowsBottomUp;
  const std::ptrdiff_t step =
      topDown ? static_cast<std::ptrdiff_t>(width) : -static_cast<std::ptrdiff_t>(width);
  std::ptrdiff_t at =
      static_cast<std::ptrdiff_t>((topDown ? firstRow : height - 1 - firstRow) * width + column);
  const bool before = plan.smooth && column > 0;
  const std::uint8_t* const pixels = picture.pixels;
  const std::array<std::uint8_t, 256>& brightness = *picture.brightness;
  for (std::size_t y = firstRow; y < endRow; ++y, at += step) {
    const std::uint8_t v = brightness[pixels[at]];
    const std::uint8_t b = before ? brightness[pixels[at - 1]] : 0;
    if (v == 0 && b == 0) continue;
    const double amplitude = plan.amplitudes[v];
    rows.push_back({static_cast<std::uint32_t>(y), amplitude,
                    plan.smooth ? (before ? plan.amplitudes[b] : 0.0) : amplitude});
  }
}

void gatherColumnRows(const PaletteImage& image, const SynthesisPlan& plan, std::size_t column,
                      std::vector<ColumnRow>& rows) {
  gatherColumnRows(picturePixels(image), plan, column, 0, image.height, rows);
}

FastConstants fastConstants(const SynthesisPlan& plan, std::size_t height, SynthesisKernel kernel) {
  FastConstants constants;
  if (kernel == SynthesisKernel::Plain || !fastKernelsCover(plan)) return constants;
  constants.steps.reserve(height);
  for (std::size_t y = 0; y < height; ++y)
    constants.steps.push_back(rowSteps(plan.frequencies[y], plan.offsets[y]));
  for (const RowSteps& step : constants.steps)
    constants.largestOffset = std::max(constants.largestOffset, step.offset);
  // r = (double)(i + 1) / (double)h, as rampAmplitude divides; the padding
  // is read by the last block of the ramp and never used.
  constants.ratios.assign(plan.ramp + fast_sine::BLOCK_SAMPLES, 1.0);
  for (std::size_t i = 0; i < plan.ramp; ++i)
    constants.ratios[i] = static_cast<double>(i + 1) / static_cast<double>(plan.ramp);
  return constants;
}

FastSegment fastSegment(const SynthesisPlan& plan, const FastConstants& constants,
                        std::int64_t columnStart, std::size_t first) {
  FastSegment segment;
  segment.start = columnStart + static_cast<std::int64_t>(first);
  segment.count = std::min<std::size_t>(SEGMENT_SAMPLES, plan.samplesPerColumn - first);
  segment.ramp = plan.ramp > first ? plan.ramp - first : 0;
  segment.ratios = constants.ratios.data() + std::min(first, plan.ramp);
  return segment;
}

bool withinFastRange(const SynthesisPlan& plan, std::int64_t columnStart,
                     std::int64_t largestOffset) {
  return columnStart + static_cast<std::int64_t>(plan.samplesPerColumn) + largestOffset +
             static_cast<std::int64_t>(fast_sine::BLOCK_SAMPLES) <=
         fast_sine::MAX_SAMPLE_NUMBER;
}

BoundTerms boundTerms(SynthesisKernel kernel) {
  return kernelRow(kernel).recurrence ? RECURRENCE_TERMS : ROTATION_TERMS;
}

std::optional<double> columnErrorBound(std::span<const ColumnRow> rows, BoundTerms terms) {
  if (rows.size() > MAX_ROWS) return std::nullopt;
  // B = Σ_j [â_j·product + A_j·sum] with A_j = â_1 + … + â_j is
  // Σ_j â_j·(product + (m − j + 1)·sum): terms of their own, added
  // four at a time so that no sum waits for the one before. Each term rounds
  // three times and passes at most m additions, all of positive numbers.
  const auto term = [&](std::size_t j, double& total, double& bound) {
    const ColumnRow& row = rows[j];
    const double a =
        row.previous == row.amplitude
            ? std::fabs(row.amplitude)
            : std::max(std::fabs(row.amplitude), std::fabs(row.previous)) * RAMP_MARGIN;
    total = total + a;
    bound = bound + a * (terms.product + static_cast<double>(rows.size() - j) * terms.sum);
  };
  double total0 = 0, total1 = 0, total2 = 0, total3 = 0;
  double bound0 = 0, bound1 = 0, bound2 = 0, bound3 = 0;
  std::size_t j = 0;
  for (; j + 4 <= rows.size(); j += 4) {
    term(j, total0, bound0);
    term(j + 1, total1, bound1);
    term(j + 2, total2, bound2);
    term(j + 3, total3, bound3);
  }
  for (; j < rows.size(); ++j) term(j, total0, bound0);
  const double amplitudes = (total0 + total1) + (total2 + total3);
  if (!(amplitudes < AMPLITUDE_LIMIT)) return std::nullopt;
  return ((bound0 + bound1) + (bound2 + bound3)) * BOUND_ROUNDING + BOUND_FLOOR;
}

std::optional<double> scalingBound(std::optional<double> bound) {
  // Each row's scaling terms are at most its terms of the kernel's bound, so
  // K ≤ 2B; doubling rounds nothing.
  static_assert(SCALING_TERMS.product <= ROTATION_TERMS.product &&
                SCALING_TERMS.sum <= ROTATION_TERMS.sum &&
                SCALING_TERMS.product <= RECURRENCE_TERMS.product &&
                SCALING_TERMS.sum <= RECURRENCE_TERMS.sum);
  if (!bound) return std::nullopt;
  return 2 * *bound;
}

std::optional<double> plainScalingBound(std::span<const ColumnRow> rows) {
  return columnErrorBound(rows, SCALING_TERMS);
}

void ColumnBound::add(std::span<const ColumnRow> rows) {
  // Each term rounds at most j + 3 times and the sum of them m times: less
  // than (1 − u)^(4m) in all, as BOUND_ROUNDING allows.
  for (const ColumnRow& row : rows) {
    const double a =
        row.previous == row.amplitude
            ? std::fabs(row.amplitude)
            : std::max(std::fabs(row.amplitude), std::fabs(row.previous)) * RAMP_MARGIN;
    total_ = total_ + a;
    bound_ = bound_ + (a * terms_.product + total_ * terms_.sum);
  }
  rows_ += rows.size();
}

std::optional<double> ColumnBound::value() const {
  if (rows_ > MAX_ROWS || !(total_ < AMPLITUDE_LIMIT)) return std::nullopt;
  return bound_ * BOUND_ROUNDING + BOUND_FLOOR;
}

double plainSample(std::span<const ColumnRow> rows, const SynthesisPlan& plan,
                   std::int64_t columnStart, std::size_t sample) {
  double sum = 0.0;
  for (const ColumnRow& row : rows) {
    const double omega = plan.frequencies[row.row];
    const double a =
        plan.smooth ? rampAmplitude(row.previous, row.amplitude, sample, plan.ramp) : row.amplitude;
    const std::int64_t n = columnStart + plan.offsets[row.row] + static_cast<std::int64_t>(sample);
    sum = correctlyRoundedSin(static_cast<double>(n) * omega) * a + sum;
  }
  return sum;
}

namespace {

// The samples left open among the sums of a segment, a bit each.
using SampleBits = std::array<std::uint64_t, SEGMENT_SAMPLES / 64>;

void markSample(SampleBits& bits, std::size_t j) { bits[j / 64] |= std::uint64_t{1} << (j % 64); }

// Calls `each(j)` for every j marked in `bits`, in increasing order.
template <typename Each>
void forEachMarked(const SampleBits& bits, Each each) {
  for (std::size_t word = 0; word < bits.size(); ++word)
    for (std::uint64_t rest = bits[word]; rest != 0; rest &= rest - 1)
      each(word * 64 + static_cast<std::size_t>(std::countr_zero(rest)));
}

// The decision of one sum, as fast_synthesis.md (section 3) has it: its
// sample where both ends of its interval give the same one. The computed
// ends reach past sum ± bound: 4u·|sum| makes up for the roundings of reach
// and of sum ∓ reach where |sum| is large, and the bound's inflation where
// it is small. The same holds for |sum| ∓ reach, the ends of |acc_i|.
std::optional<std::int16_t> settledSample(double sum, double bound, double& floor) {
  if (!std::isfinite(sum)) return std::nullopt;
  const double reach = bound + 4 * U * std::fabs(sum);
  const std::int16_t low = toSample(sum - reach);
  if (low != toSample(sum + reach)) return std::nullopt;
  floor = std::max(floor, std::fabs(sum) - reach);
  return low;
}

// Settles sums[from .. to) one at a time: writes the settled samples to
// `bytes` (two from the segment's first sample on) and marks the others.
void settleEach(const double* sums, std::size_t from, std::size_t to, double bound,
                std::uint8_t* bytes, SampleBits& open, double& floor) {
  for (std::size_t j = from; j < to; ++j) {
    if (const std::optional<std::int16_t> sample = settledSample(sums[j], bound, floor))
      putSample(*sample, std::span(bytes, 2 * to), j);
    else
      markSample(open, j);
  }
}

// Marks every sum not in `exact` whose |acc_i| could reach `floor`.
void markPeakCandidates(const double* sums, std::size_t count, double bound, double floor,
                        const SampleBits& exact, SampleBits& candidates) {
  for (std::size_t j = 0; j < count; ++j) {
    const double magnitude = std::fabs(sums[j]);
    if (!(magnitude + (bound + 4 * U * magnitude) < floor)) markSample(candidates, j);
  }
  for (std::size_t word = 0; word < candidates.size(); ++word) candidates[word] &= ~exact[word];
}

#if defined(__x86_64__)
#define AVX2 __attribute__((target("avx2")))

// settleEach four sums at a time, with the same operations on the same
// operands: reach = fl(bound + fl(4u·|sum|)) and the ends fl(sum ∓ reach),
// clamped to ±CLIP_LIMIT and truncated (a clamped value truncates as the
// clamped double does, and both ends are finite where the sums are), their
// samples compared, the floor raised by fl(|sum| − reach) of the settled
// ones (the others add a zero, and the floor is never below 0). Settles the
// sums up to the last whole group of four, but for the groups with a sum
// that is not finite, which it marks in `oneAtATime`; returns where it
// stopped. It calls nothing, so that no code without AVX runs while the
// upper halves of the registers are in use (which slows it down).
AVX2 std::size_t settleFour(const double* sums, std::size_t count, double bound,
                            std::uint8_t* bytes, SampleBits& open, SampleBits& oneAtATime,
                            double& floor) {
  const __m256d bounds = _mm256_set1_pd(bound);
  const __m256d fourU = _mm256_set1_pd(4 * U);
  const __m256d magnitudeBits = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  const __m256d high = _mm256_set1_pd(CLIP_LIMIT), low = _mm256_set1_pd(-CLIP_LIMIT);
  __m256d floors = _mm256_setzero_pd();
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const __m256d sum = _mm256_loadu_pd(sums + j);
    const __m256d magnitude = _mm256_and_pd(sum, magnitudeBits);
    if (_mm256_movemask_pd(_mm256_cmp_pd(magnitude, infinity, _CMP_LT_OQ)) != 0xF) {
      oneAtATime[j / 64] |= std::uint64_t{0xF} << (j % 64);
      continue;
    }
    const __m256d reach = _mm256_add_pd(bounds, _mm256_mul_pd(fourU, magnitude));
    const __m128i lowSamples =
        _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(_mm256_sub_pd(sum, reach), high), low));
    const __m128i highSamples =
        _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(_mm256_add_pd(sum, reach), high), low));
    const __m128i same = _mm_cmpeq_epi32(lowSamples, highSamples);
    const __m256d settled = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(same));
    floors = _mm256_max_pd(floors, _mm256_and_pd(settled, _mm256_sub_pd(magnitude, reach)));
    // The four samples as 16-bit integers, little-endian; the open ones are
    // written again once recomputed.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 2 * j),
                     _mm_packs_epi32(lowSamples, lowSamples));
    const auto unsettled =
        static_cast<std::uint64_t>(~_mm_movemask_ps(_mm_castsi128_ps(same)) & 0xF);
    open[j / 64] |= unsettled << (j % 64);
  }
  const __m128d pairs =
      _mm_max_pd(_mm256_castpd256_pd128(floors), _mm256_extractf128_pd(floors, 1));
  floor = std::max(floor, _mm_cvtsd_f64(_mm_max_sd(pairs, _mm_unpackhi_pd(pairs, pairs))));
  return j;
}

#endif

}  // namespace

ColumnOutcome settleSamples(const SegmentSums& sums, std::size_t first, std::size_t count,
                            double bound, const ColumnContext& column) {
  PeakTracker* const peak = column.peak;
  std::span<const ColumnRow> rows = column.rows;
  bool gathered = column.lateRows == nullptr;
  // The plain evaluation of sample j, with the rows gathered first if they
  // are not yet.
  const auto plain = [&](std::size_t j) {
    if (!gathered) {
      rows = (*column.lateRows)();
      gathered = true;
    }
    return plainSample(rows, column.plan, column.columnStart, j);
  };
  ColumnOutcome outcome;
  // The samples the bound leaves open, recomputed for their bytes (which the
  // peak need not compute again), and the largest lower bound of a settled
  // |acc_i|.
  SampleBits open{};
  double floor = 0.0;
  std::uint8_t* const bytes = column.bytes.data() + 2 * first;
  std::size_t settled = 0;  // the sums settled so far, but for those marked open
#if defined(__x86_64__)
  if (kernelRow(column.kernel).settlesFour) {
    SampleBits oneAtATime{};
    settled = settleFour(sums.data(), count, bound, bytes, open, oneAtATime, floor);
    forEachMarked(oneAtATime, [&](std::size_t j) {
      settleEach(sums.data(), j, j + 1, bound, bytes, open, floor);
    });
  }
#endif
  settleEach(sums.data(), settled, count, bound, bytes, open, floor);
  forEachMarked(open, [&](std::size_t j) {
    const double recomputed = plain(first + j);
    putSample(toSample(recomputed), std::span(bytes + 2 * j, 2), 0);
    ++outcome.recomputed;
    if (peak) peak->offer(recomputed);
  });
  if (!peak) return outcome;
  // Every sample whose |acc_i| could reach the floor is offered exactly; the
  // others are below some other sample's |acc_j|, so none of them is the
  // peak (fast_synthesis.md, section 5).
  floor = peak->raiseFloor(floor);
  SampleBits candidates{};
  markPeakCandidates(sums.data(), count, bound, floor, open, candidates);
  forEachMarked(candidates, [&](std::size_t j) {
    peak->offer(plain(first + j));
    ++outcome.peakRecomputed;
  });
  return outcome;
}

ColumnSynthesizer::ColumnSynthesizer(const PaletteImage& image, const SynthesisPlan& plan,
                                     SynthesisKernel kernel, bool zeroBoundForTesting,
                                     PeakTracker* peak, const SumsAhead* ahead, KeptSums* keep)
    : image_(image),
      plan_(plan),
      kernel_(kernel),
      zeroBoundForTesting_(zeroBoundForTesting),
      peak_(peak),
      ahead_(ahead),
      // Sums scale only from amplification 1, where every amplitude is its
      // level exactly.
      keep_(keep != nullptr && plan.amplitudes == plan.levels ? keep : nullptr),
      constants_(fastConstants(plan, image.height, kernel)) {}

ColumnScratch ColumnSynthesizer::scratch() const {
  ColumnScratch scratch;
  // The sums of a whole column for the columns computed the plain way, which
  // even a fast kernel may meet.
  scratch.sums.resize(plan_.samplesPerColumn);
  if (!constants_.steps.empty() || keep_ != nullptr) scratch.rows.reserve(image_.height);
  return scratch;
}

ColumnOutcome ColumnSynthesizer::plainColumn(std::size_t column, ColumnScratch& scratch,
                                             std::span<std::uint8_t> bytes) const {
  synthesizeColumn(image_, plan_, column, scratch.sums);
  encodeSamples(scratch.sums, bytes);
  if (peak_)
    for (double sum : scratch.sums) peak_->offer(sum);
  if (keep_ != nullptr && column < keep_->room()) {
    for (std::size_t first = 0; first < scratch.sums.size(); first += SEGMENT_SAMPLES) {
      const std::size_t count = std::min(SEGMENT_SAMPLES, scratch.sums.size() - first);
      std::copy_n(scratch.sums.begin() + static_cast<std::ptrdiff_t>(first), count,
                  keep_->keep(column, first / SEGMENT_SAMPLES).begin());
    }
    gatherColumnRows(image_, plan_, column, scratch.rows);
    keep_->kept(column, plainScalingBound(scratch.rows));
  }
  return ColumnOutcome{.plain = true};
}

ColumnOutcome ColumnSynthesizer::settleAhead(std::size_t column, ColumnScratch& scratch,
                                             std::span<std::uint8_t> bytes) const {
  // The sums and the bound are there; the rows are gathered only if a
  // sample needs the plain evaluation.
  const std::optional<double> bound = ahead_->bound(column);
  if (!bound) return plainColumn(column, scratch, bytes);
  const std::size_t samples = plan_.samplesPerColumn;
  const std::int64_t columnStart = std::int64_t{plan_.samplesPerColumn} * std::int64_t(column);
  std::vector<ColumnRow>& rows = scratch.rows;
  const std::function<std::span<const ColumnRow>()> lateRows = [&]() {
    gatherColumnRows(image_, plan_, column, rows);
    return std::span<const ColumnRow>(rows);
  };
  const double factor = ahead_->factor();
  ColumnOutcome outcome;
  for (std::size_t first = 0; first < samples; first += SEGMENT_SAMPLES) {
    const std::size_t count = std::min(SEGMENT_SAMPLES, samples - first);
    const SegmentSums* sums = &ahead_->sums(column, first / SEGMENT_SAMPLES);
    if (factor != 1.0) {
      // Sums kept at amplification 1, taken at the run's.
      for (std::size_t j = 0; j < count; ++j) scratch.fastSums[j] = (*sums)[j] * factor;
      sums = &scratch.fastSums;
    }
    const ColumnOutcome settled =
        settleSamples(*sums, first, count, zeroBoundForTesting_ ? 0.0 : *bound,
                      ColumnContext{{}, plan_, columnStart, bytes, peak_, &lateRows, kernel_});
    outcome.recomputed += settled.recomputed;
    outcome.peakRecomputed += settled.peakRecomputed;
  }
  return outcome;
}

ColumnOutcome ColumnSynthesizer::synthesize(std::size_t column, ColumnScratch& scratch,
                                            std::span<std::uint8_t> bytes) const {
  if (ahead_ != nullptr && ahead_->has(column)) return settleAhead(column, scratch, bytes);
  if (constants_.steps.empty()) return plainColumn(column, scratch, bytes);

  const std::size_t samples = plan_.samplesPerColumn;
  const std::int64_t columnStart = std::int64_t{plan_.samplesPerColumn} * std::int64_t(column);
  std::vector<ColumnRow>& rows = scratch.rows;
  gatherColumnRows(image_, plan_, column, rows);
  // The picture's largest offset settles nearly every column; only a column
  // near the end of the longest sounds needs its own rows' largest.
  std::int64_t largestOffset = constants_.largestOffset;
  if (!withinFastRange(plan_, columnStart, largestOffset)) {
    largestOffset = 0;
    for (const ColumnRow& row : rows)
      largestOffset = std::max(largestOffset, constants_.steps[row.row].offset);
  }
  const std::optional<double> bound = columnErrorBound(rows, boundTerms(kernel_));
  if (!bound || !withinFastRange(plan_, columnStart, largestOffset))
    return plainColumn(column, scratch, bytes);

  // The sums go where they are kept, if they are.
  const bool keeping = keep_ != nullptr && column < keep_->room();
  ColumnOutcome outcome;
  for (std::size_t first = 0; first < samples; first += SEGMENT_SAMPLES) {
    const FastSegment segment = fastSegment(plan_, constants_, columnStart, first);
    SegmentSums& sums = keeping ? keep_->keep(column, first / SEGMENT_SAMPLES) : scratch.fastSums;
    fastColumnSums(kernel_, rows, constants_.steps, segment, sums);
    const ColumnOutcome settled =
        settleSamples(sums, first, segment.count, zeroBoundForTesting_ ? 0.0 : *bound,
                      ColumnContext{rows, plan_, columnStart, bytes, peak_, nullptr, kernel_});
    outcome.recomputed += settled.recomputed;
    outcome.peakRecomputed += settled.peakRecomputed;
  }
  if (keeping) keep_->kept(column, scalingBound(bound));
  return outcome;
}
