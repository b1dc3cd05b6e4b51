// The AVX2 kernel: four samples at a time, with fused multiply-adds. Its
// rows moved to first order, nearly every row of nearly every sound, go on
// by the three-term recurrence, with the amplitude taken into the lanes
// once the smooth ramp, if any, has ended; its rows moved to second order
// rotate every block (fast_synthesis.md). Every function that uses the
// instructions carries the target attribute, so only they need the
// processor to have them.
#include "synthesis/synthesis_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>

#define AVX2_FMA __attribute__((target("avx2,fma")))

namespace {

using namespace fast_sine;

struct SinCos {
  __m256d sin;
  __m256d cos;
};

AVX2_FMA inline __m256d broadcast(double value) { return _mm256_set1_pd(value); }

// sin x and cos x for 0 ≤ x ≤ MAX_ARGUMENT, as fast_sine.h describes.
AVX2_FMA inline SinCos sinCos(__m256d x) {
  const __m256d shifted =
      _mm256_add_pd(_mm256_mul_pd(x, broadcast(TWO_OVER_PI)), broadcast(ROUNDING_SHIFT));
  const __m256d k = _mm256_sub_pd(shifted, broadcast(ROUNDING_SHIFT));
  __m256d r = _mm256_fnmadd_pd(k, broadcast(HALF_PI_P1), x);  // exact
  r = _mm256_fnmadd_pd(k, broadcast(HALF_PI_P2), r);          // exact
  r = _mm256_fnmadd_pd(k, broadcast(HALF_PI_P3), r);
  r = _mm256_fnmadd_pd(k, broadcast(HALF_PI_P4), r);
  r = _mm256_fnmadd_pd(k, broadcast(HALF_PI_P5), r);
  const __m256d z = _mm256_mul_pd(r, r);

  __m256d p = broadcast(SIN_COEFFICIENTS.back());
  for (std::size_t i = SIN_COEFFICIENTS.size() - 1; i-- > 0;)
    p = _mm256_fmadd_pd(p, z, broadcast(SIN_COEFFICIENTS[i]));
  const __m256d sinR = _mm256_fmadd_pd(_mm256_mul_pd(r, z), p, r);
  __m256d q = broadcast(COS_COEFFICIENTS.back());
  for (std::size_t i = COS_COEFFICIENTS.size() - 1; i-- > 0;)
    q = _mm256_fmadd_pd(q, z, broadcast(COS_COEFFICIENTS[i]));
  const __m256d cosR = _mm256_fmadd_pd(z, q, broadcast(1.0));

  // x = k·π/2 + r: the quadrant k mod 4 swaps and negates sin r and cos r.
  const __m256i quadrant = _mm256_castpd_si256(shifted);
  const __m256d swap = _mm256_castsi256_pd(_mm256_slli_epi64(quadrant, 63));
  const __m256d sign = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MIN));
  const __m256d sinSign = _mm256_and_pd(_mm256_castsi256_pd(_mm256_slli_epi64(quadrant, 62)), sign);
  const __m256d cosSign = _mm256_and_pd(
      _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(quadrant, _mm256_set1_epi64x(1)), 62)),
      sign);
  return {_mm256_xor_pd(_mm256_blendv_pd(sinR, cosR, swap), sinSign),
          _mm256_xor_pd(_mm256_blendv_pd(cosR, sinR, swap), cosSign)};
}

// The lane pair turned on by the step whose cosine and sine are c and s.
AVX2_FMA inline void rotate(SinCos& lane, __m256d c, __m256d s) {
  const __m256d sin = _mm256_fmadd_pd(lane.sin, c, _mm256_mul_pd(lane.cos, s));
  lane.cos = _mm256_fmsub_pd(lane.cos, c, _mm256_mul_pd(lane.sin, s));
  lane.sin = sin;
}

// e = n·ω − fl(n·ω), exactly, for x = fl(n·ω).
AVX2_FMA inline __m256d angleDifference(__m256d n, __m256d f, __m256d x) {
  return _mm256_fmsub_pd(n, f, x);
}

// e²/2 for the second-order move.
AVX2_FMA inline __m256d halfSquare(__m256d e) {
  return _mm256_mul_pd(_mm256_mul_pd(e, e), broadcast(0.5));
}

// The seeds at n: the sine and cosine at fl(n·ω), moved to n·ω.
template <bool SECOND_ORDER>
AVX2_FMA inline SinCos seed(__m256d n, __m256d f) {
  const __m256d x = _mm256_mul_pd(n, f);
  const __m256d e = angleDifference(n, f, x);
  const SinCos at = sinCos(x);
  SinCos moved{_mm256_fmadd_pd(e, at.cos, at.sin), _mm256_fnmadd_pd(e, at.sin, at.cos)};
  if constexpr (SECOND_ORDER) {
    const __m256d h = halfSquare(e);
    moved.sin = _mm256_fnmadd_pd(h, at.sin, moved.sin);
    moved.cos = _mm256_fnmadd_pd(h, at.cos, moved.cos);
  }
  return moved;
}

// The sine at fl(n·ω) from the lane at n·ω.
template <bool SECOND_ORDER>
AVX2_FMA inline __m256d sampleSine(__m256d n, __m256d f, const SinCos& lane) {
  const __m256d x = _mm256_mul_pd(n, f);
  const __m256d e = angleDifference(n, f, x);
  const __m256d sine = _mm256_fnmadd_pd(e, lane.cos, lane.sin);
  if constexpr (!SECOND_ORDER) return sine;
  return _mm256_fnmadd_pd(halfSquare(e), lane.sin, sine);
}

constexpr std::size_t WIDTH = 4;
constexpr std::size_t VECTORS_PER_BLOCK = BLOCK_SAMPLES / WIDTH;
static_assert(SEED_LANES == WIDTH);

// The amplitudes of one row: c, and for the ramp p, c − p (as the plain
// evaluation rounds it) and the ramp's length in the segment.
struct RowAmplitudes {
  __m256d current;
  __m256d previous;
  __m256d change;
  __m256d rampEnd;
};

// A row's amplitudes, for the whole row in registers.
AVX2_FMA inline RowAmplitudes rowAmplitudes(const ColumnRow& row, const FastSegment& segment) {
  return {broadcast(row.amplitude), broadcast(row.previous),
          broadcast(row.amplitude - row.previous), broadcast(static_cast<double>(segment.ramp))};
}

// How a block takes its amplitudes: c throughout; in the ramp, a = p + (c −
// p) × r as the plain evaluation has it, a product and a sum each rounded;
// or the block where the ramp ends, the ramp's and then c.
enum class BlockAmplitude { Constant, Ramp, RampEnd };

// The lanes of one row: samples 4v..4v + 3 of the block at hand.
struct RowLanes {
  __m256d n[VECTORS_PER_BLOCK];
  SinCos lane[VECTORS_PER_BLOCK];
};

// The amplitudes of the four samples from sample j of the segment on.
template <BlockAmplitude AMPLITUDE>
AVX2_FMA inline __m256d vectorAmplitudes(const RowAmplitudes& a, const FastSegment& segment,
                                         std::size_t j) {
  if constexpr (AMPLITUDE == BlockAmplitude::Constant) return a.current;
  const __m256d ratio = _mm256_loadu_pd(segment.ratios + j);
  const __m256d amplitude = _mm256_add_pd(a.previous, _mm256_mul_pd(a.change, ratio));
  if constexpr (AMPLITUDE == BlockAmplitude::Ramp) return amplitude;
  const __m256d index =
      _mm256_add_pd(broadcast(static_cast<double>(j)), _mm256_setr_pd(0, 1, 2, 3));
  return _mm256_blendv_pd(a.current, amplitude, _mm256_cmp_pd(index, a.rampEnd, _CMP_LT_OQ));
}

// Adds block `block` of a row's products to `out` and turns the lanes on to
// the next block.
template <bool SECOND_ORDER, BlockAmplitude AMPLITUDE>
AVX2_FMA inline void addBlock(RowLanes& lanes, const RowSteps& step, const RowAmplitudes& a,
                              const FastSegment& segment, std::size_t block, double* out) {
  const __m256d f = broadcast(step.frequency);
  const __m256d cos16 = broadcast(step.cos16), sin16 = broadcast(step.sin16);
  const __m256d blockStep = broadcast(static_cast<double>(BLOCK_SAMPLES));
  double* const blockOut = out + block * BLOCK_SAMPLES;
#pragma GCC unroll 4
  for (std::size_t v = 0; v < VECTORS_PER_BLOCK; ++v) {
    // The sine at fl(n·ω) times the amplitude, added to the sum in one
    // fused multiply-add, which rounds once (fast_synthesis.md, section 2).
    const __m256d sine = sampleSine<SECOND_ORDER>(lanes.n[v], f, lanes.lane[v]);
    const __m256d amplitude =
        vectorAmplitudes<AMPLITUDE>(a, segment, block * BLOCK_SAMPLES + v * WIDTH);
    double* const at = blockOut + v * WIDTH;
    _mm256_storeu_pd(at, _mm256_fmadd_pd(sine, amplitude, _mm256_loadu_pd(at)));
    rotate(lanes.lane[v], cos16, sin16);
    lanes.n[v] = _mm256_add_pd(lanes.n[v], blockStep);
  }
}

// The lanes of one row at its first block: the seeds, moved from fl(n·ω) to
// n·ω, then the ladder through 4ω.
template <bool SECOND_ORDER>
AVX2_FMA inline RowLanes startRow(const RowSteps& step, const RowWork& work) {
  const __m256d f = broadcast(step.frequency);
  RowLanes lanes;
  lanes.n[0] =
      _mm256_add_pd(broadcast(static_cast<double>(work.start)), _mm256_setr_pd(0, 1, 2, 3));
  lanes.lane[0] = seed<SECOND_ORDER>(lanes.n[0], f);
  const __m256d cos4 = broadcast(step.cos4), sin4 = broadcast(step.sin4);
#pragma GCC unroll 4
  for (std::size_t v = 1; v < VECTORS_PER_BLOCK; ++v) {
    lanes.n[v] = _mm256_add_pd(lanes.n[v - 1], broadcast(static_cast<double>(WIDTH)));
    lanes.lane[v] = lanes.lane[v - 1];
    rotate(lanes.lane[v], cos4, sin4);
  }
  return lanes;
}

// Adds one row's products to `out`, block by block from the lanes startRow
// gave, the first `rampBlocks` blocks with the ramp's amplitudes, turning
// the lanes through 16ω each block: the rows moved to second order.
template <bool SECOND_ORDER>
AVX2_FMA void addRow(RowLanes lanes, const RowSteps& step, const ColumnRow& row,
                     const RowWork& work, const FastSegment& segment, double* out) {
  const RowAmplitudes a = rowAmplitudes(row, segment);
  // The blocks wholly in the ramp, then the one where it ends, if any.
  std::size_t block = 0;
  for (; block < work.wholeRampBlocks; ++block)
    addBlock<SECOND_ORDER, BlockAmplitude::Ramp>(lanes, step, a, segment, block, out);
  for (; block < work.rampBlocks; ++block)
    addBlock<SECOND_ORDER, BlockAmplitude::RampEnd>(lanes, step, a, segment, block, out);
  for (; block < work.blocks; ++block)
    addBlock<SECOND_ORDER, BlockAmplitude::Constant>(lanes, step, a, segment, block, out);
}

// The rows moved to first order go on from their first two blocks by the
// three-term recurrence v_{b+1} = fl(T·v_b − v_{b−1}), T = 2·cos 16ω, one
// fused multiply-subtract for each part of a lane where a rotation takes
// four operations. Through the ramp the lanes are the sine and cosine, and
// each sample adds fl(sin − e·cos) times the ramp's amplitude in one fused
// multiply-add. From the first block of constant amplitude a on they are
// scaled by it once, P = fl(a·sin) and Q = fl(a·cos), and each sample adds P
// to its sum and takes e·Q off it, in two roundings of the sum: no product of
// the sine and the amplitude is formed. fast_sine.h bounds these sums
// (RECURRENCE_DELTA), and exact_fast_column.cpp counts the roundings. The
// lanes of a block are independent sequences, so they go in two passes of
// two vectors each, whose state fits in the sixteen registers.
constexpr std::size_t PASS_VECTORS = 2;
static_assert(VECTORS_PER_BLOCK % PASS_VECTORS == 0);

struct RecurrenceSteps {
  __m256d f;
  __m256d twiceCos16;  // exact
  __m256d blockStep;
};

// Each vector's sample numbers, and its lanes at the block at hand and at
// the block after, for the vectors of one pass.
struct RecurrenceLanes {
  __m256d n[PASS_VECTORS];
  __m256d sin[PASS_VECTORS], cos[PASS_VECTORS];
  __m256d sinAfter[PASS_VECTORS], cosAfter[PASS_VECTORS];
};

// Turns vector v's lanes on by one block.
AVX2_FMA inline void stepRecurrence(RecurrenceLanes& lanes, const RecurrenceSteps& steps,
                                    std::size_t v) {
  const __m256d sinNext = _mm256_fmsub_pd(steps.twiceCos16, lanes.sinAfter[v], lanes.sin[v]);
  const __m256d cosNext = _mm256_fmsub_pd(steps.twiceCos16, lanes.cosAfter[v], lanes.cos[v]);
  lanes.sin[v] = lanes.sinAfter[v];
  lanes.cos[v] = lanes.cosAfter[v];
  lanes.sinAfter[v] = sinNext;
  lanes.cosAfter[v] = cosNext;
  lanes.n[v] = _mm256_add_pd(lanes.n[v], steps.blockStep);
}

// A block in the ramp (or where it ends), from unscaled lanes: the pass's
// vectors, from vector `pass` of the block on.
template <BlockAmplitude AMPLITUDE>
AVX2_FMA inline void addRampRecurrenceBlock(RecurrenceLanes& lanes, const RecurrenceSteps& steps,
                                            const RowAmplitudes& a, const FastSegment& segment,
                                            std::size_t block, std::size_t pass, double* out) {
#pragma GCC unroll 2
  for (std::size_t v = 0; v < PASS_VECTORS; ++v) {
    const std::size_t j = block * BLOCK_SAMPLES + (pass + v) * WIDTH;
    const __m256d sine = sampleSine<false>(lanes.n[v], steps.f, SinCos{lanes.sin[v], lanes.cos[v]});
    const __m256d amplitude = vectorAmplitudes<AMPLITUDE>(a, segment, j);
    _mm256_storeu_pd(out + j, _mm256_fmadd_pd(sine, amplitude, _mm256_loadu_pd(out + j)));
    stepRecurrence(lanes, steps, v);
  }
}

// A block of constant amplitude, from scaled lanes.
AVX2_FMA inline void addScaledRecurrenceBlock(RecurrenceLanes& lanes, const RecurrenceSteps& steps,
                                              std::size_t block, std::size_t pass, double* out) {
#pragma GCC unroll 2
  for (std::size_t v = 0; v < PASS_VECTORS; ++v) {
    const __m256d x = _mm256_mul_pd(lanes.n[v], steps.f);
    const __m256d e = angleDifference(lanes.n[v], steps.f, x);
    double* const at = out + block * BLOCK_SAMPLES + (pass + v) * WIDTH;
    const __m256d sum = _mm256_add_pd(_mm256_loadu_pd(at), lanes.sin[v]);
    _mm256_storeu_pd(at, _mm256_fnmadd_pd(e, lanes.cos[v], sum));
    stepRecurrence(lanes, steps, v);
  }
}

// Adds a row moved to first order to `out`, from the lanes startRow gave.
AVX2_FMA void addFirstOrderRow(const RowLanes& start, const RowSteps& step, const ColumnRow& row,
                               const RowWork& work, const FastSegment& segment, double* out) {
  const RecurrenceSteps steps{broadcast(step.frequency), broadcast(2 * step.cos16),
                              broadcast(static_cast<double>(BLOCK_SAMPLES))};
  const __m256d cos16 = broadcast(step.cos16), sin16 = broadcast(step.sin16);
  const RowAmplitudes a = rowAmplitudes(row, segment);
  for (std::size_t pass = 0; pass < VECTORS_PER_BLOCK; pass += PASS_VECTORS) {
    RecurrenceLanes lanes;
    for (std::size_t v = 0; v < PASS_VECTORS; ++v) {
      lanes.n[v] = start.n[pass + v];
      SinCos after = start.lane[pass + v];
      rotate(after, cos16, sin16);
      lanes.sin[v] = start.lane[pass + v].sin;
      lanes.cos[v] = start.lane[pass + v].cos;
      lanes.sinAfter[v] = after.sin;
      lanes.cosAfter[v] = after.cos;
    }
    // The blocks wholly in the ramp, then the one where it ends, if any.
    std::size_t block = 0;
    for (; block < work.wholeRampBlocks; ++block)
      addRampRecurrenceBlock<BlockAmplitude::Ramp>(lanes, steps, a, segment, block, pass, out);
    for (; block < work.rampBlocks; ++block)
      addRampRecurrenceBlock<BlockAmplitude::RampEnd>(lanes, steps, a, segment, block, pass, out);
    if (block == work.blocks) continue;
    for (std::size_t v = 0; v < PASS_VECTORS; ++v) {
      lanes.sin[v] = _mm256_mul_pd(lanes.sin[v], a.current);
      lanes.cos[v] = _mm256_mul_pd(lanes.cos[v], a.current);
      lanes.sinAfter[v] = _mm256_mul_pd(lanes.sinAfter[v], a.current);
      lanes.cosAfter[v] = _mm256_mul_pd(lanes.cosAfter[v], a.current);
    }
    for (; block < work.blocks; ++block) addScaledRecurrenceBlock(lanes, steps, block, pass, out);
  }
}

}  // namespace

AVX2_FMA void fastColumnSumsAvx2(std::span<const ColumnRow> rows, std::span<const RowSteps> steps,
                                 const FastSegment& segment, SegmentSums& sums) {
  double* const out = sums.data();
  StartedRow<RowLanes> started[BATCH_ROWS];
  for (std::size_t batch = 0; batch < rows.size(); batch += BATCH_ROWS) {
    const std::size_t count = std::min(BATCH_ROWS, rows.size() - batch);
    for (std::size_t i = 0; i < count; ++i) {
      const ColumnRow& row = rows[batch + i];
      const RowSteps& step = steps[row.row];
      StartedRow<RowLanes>& start = started[i];
      start.work = rowWork(row, step, segment);
      if (start.work.blocks == 0) continue;
      start.secondOrder = secondOrderMove(start.work, step);
      start.lanes =
          start.secondOrder ? startRow<true>(step, start.work) : startRow<false>(step, start.work);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const ColumnRow& row = rows[batch + i];
      const StartedRow<RowLanes>& start = started[i];
      if (start.work.blocks == 0) continue;
      if (start.secondOrder)
        addRow<true>(start.lanes, steps[row.row], row, start.work, segment, out);
      else
        addFirstOrderRow(start.lanes, steps[row.row], row, start.work, segment, out);
    }
  }
}

AVX2_FMA void fastSinCosAvx2(std::span<const double> x, std::span<double> sines,
                             std::span<double> cosines) {
  for (std::size_t i = 0; i < x.size(); i += WIDTH) {
    double in[WIDTH] = {}, s[WIDTH], c[WIDTH];
    const std::size_t count = std::min(WIDTH, x.size() - i);
    for (std::size_t j = 0; j < count; ++j) in[j] = x[i + j];
    const SinCos result = sinCos(_mm256_loadu_pd(in));
    _mm256_storeu_pd(s, result.sin);
    _mm256_storeu_pd(c, result.cos);
    for (std::size_t j = 0; j < count; ++j) {
      sines[i + j] = s[j];
      cosines[i + j] = c[j];
    }
  }
}

#endif
