// The AVX-512 kernel: eight samples at a time, the AVX2 kernel's operations
// lane for lane. Each lane computes what the AVX2 kernel's lane for the same
// sample computes, with the same instructions on the same operands (the same
// fused multiply-adds, the same roundings, the same order), so its sums are
// the AVX2 kernel's bit for bit and its bound is theirs (fast_synthesis.md):
// the rotations of its rows moved to second order, and the three-term
// recurrence of all its others. The wider registers, and
// thirty-two of them, hold a block of sixteen samples in two vectors and
// the row's amplitudes throughout. Every function that uses the
// instructions carries the target attribute, so only they need the
// processor to have them.
#include "synthesis/synthesis_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>

#define AVX512 __attribute__((target("avx512f,avx2,fma")))

namespace {

using namespace fast_sine;

struct SinCos {
  __m512d sin;
  __m512d cos;
};

constexpr __mmask8 ALL_LANES = 0xFF;

AVX512 inline __m512d broadcast(double value) { return _mm512_set1_pd(value); }

// Flips the signs where `sign` has its sign bit (AVX-512F alone has the bit
// operations on integers only).
AVX512 inline __m512d flipSigns(__m512d value, __m512i sign) {
  return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(value), sign));
}

// Bit 1 of each lane moved to the sign bit: the zero-masking shift over
// every lane, since GCC 12's plain one warns of its own undefined operand.
AVX512 inline __m512i shift62(__m512i value) {
  return _mm512_maskz_slli_epi64(ALL_LANES, value, 62);
}

// sin x and cos x for 0 ≤ x ≤ MAX_ARGUMENT, as fast_sine.h describes: the
// AVX2 kernel's sinCos, step for step.
AVX512 inline SinCos sinCos(__m512d x) {
  const __m512d shifted =
      _mm512_add_pd(_mm512_mul_pd(x, broadcast(TWO_OVER_PI)), broadcast(ROUNDING_SHIFT));
  const __m512d k = _mm512_sub_pd(shifted, broadcast(ROUNDING_SHIFT));
  __m512d r = _mm512_fnmadd_pd(k, broadcast(HALF_PI_P1), x);  // exact
  r = _mm512_fnmadd_pd(k, broadcast(HALF_PI_P2), r);          // exact
  r = _mm512_fnmadd_pd(k, broadcast(HALF_PI_P3), r);
  r = _mm512_fnmadd_pd(k, broadcast(HALF_PI_P4), r);
  r = _mm512_fnmadd_pd(k, broadcast(HALF_PI_P5), r);
  const __m512d z = _mm512_mul_pd(r, r);

  __m512d p = broadcast(SIN_COEFFICIENTS.back());
  for (std::size_t i = SIN_COEFFICIENTS.size() - 1; i-- > 0;)
    p = _mm512_fmadd_pd(p, z, broadcast(SIN_COEFFICIENTS[i]));
  const __m512d sinR = _mm512_fmadd_pd(_mm512_mul_pd(r, z), p, r);
  __m512d q = broadcast(COS_COEFFICIENTS.back());
  for (std::size_t i = COS_COEFFICIENTS.size() - 1; i-- > 0;)
    q = _mm512_fmadd_pd(q, z, broadcast(COS_COEFFICIENTS[i]));
  const __m512d cosR = _mm512_fmadd_pd(z, q, broadcast(1.0));

  // x = k·π/2 + r: the quadrant k mod 4 swaps and negates sin r and cos r,
  // bit 0 of k the swap, bit 1 (of k and of k + 1) the signs.
  const __m512i quadrant = _mm512_castpd_si512(shifted);
  const __mmask8 swap = _mm512_test_epi64_mask(quadrant, _mm512_set1_epi64(1));
  const __m512i sign = _mm512_set1_epi64(INT64_MIN);
  const __m512i sinSign = _mm512_and_si512(shift62(quadrant), sign);
  const __m512i cosSign =
      _mm512_and_si512(shift62(_mm512_add_epi64(quadrant, _mm512_set1_epi64(1))), sign);
  return {flipSigns(_mm512_mask_blend_pd(swap, sinR, cosR), sinSign),
          flipSigns(_mm512_mask_blend_pd(swap, cosR, sinR), cosSign)};
}

// The lane pair turned on by the step whose cosine and sine are c and s.
AVX512 inline void rotate(SinCos& lane, __m512d c, __m512d s) {
  const __m512d sin = _mm512_fmadd_pd(lane.sin, c, _mm512_mul_pd(lane.cos, s));
  lane.cos = _mm512_fmsub_pd(lane.cos, c, _mm512_mul_pd(lane.sin, s));
  lane.sin = sin;
}

// e = n·ω − fl(n·ω), exactly, for x = fl(n·ω).
AVX512 inline __m512d angleDifference(__m512d n, __m512d f, __m512d x) {
  return _mm512_fmsub_pd(n, f, x);
}

// e²/2 for the second-order move.
AVX512 inline __m512d halfSquare(__m512d e) {
  return _mm512_mul_pd(_mm512_mul_pd(e, e), broadcast(0.5));
}

// The seeds at n: the sine and cosine at fl(n·ω), moved to n·ω.
template <bool SECOND_ORDER>
AVX512 inline SinCos seed(__m512d n, __m512d f) {
  const __m512d x = _mm512_mul_pd(n, f);
  const __m512d e = angleDifference(n, f, x);
  const SinCos at = sinCos(x);
  SinCos moved{_mm512_fmadd_pd(e, at.cos, at.sin), _mm512_fnmadd_pd(e, at.sin, at.cos)};
  if constexpr (SECOND_ORDER) {
    const __m512d h = halfSquare(e);
    moved.sin = _mm512_fnmadd_pd(h, at.sin, moved.sin);
    moved.cos = _mm512_fnmadd_pd(h, at.cos, moved.cos);
  }
  return moved;
}

// The sine at fl(n·ω) from the lane at n·ω.
template <bool SECOND_ORDER>
AVX512 inline __m512d sampleSine(__m512d n, __m512d f, const SinCos& lane) {
  const __m512d x = _mm512_mul_pd(n, f);
  const __m512d e = angleDifference(n, f, x);
  const __m512d sine = _mm512_fnmadd_pd(e, lane.cos, lane.sin);
  if constexpr (!SECOND_ORDER) return sine;
  return _mm512_fnmadd_pd(halfSquare(e), lane.sin, sine);
}

constexpr std::size_t WIDTH = 8;
constexpr std::size_t VECTORS_PER_BLOCK = BLOCK_SAMPLES / WIDTH;
// The AVX2 kernel seeds the first SEED_LANES samples of a block and reaches
// the rest by one rotation through 4ω per SEED_LANES samples; a vector here
// is two of its vectors, so the same ladder fills it.
static_assert(WIDTH == 2 * SEED_LANES);
static_assert(VECTORS_PER_BLOCK * WIDTH == BLOCK_SAMPLES);
// The upper half of a vector: the AVX2 kernel's odd vectors of a block.
constexpr __mmask8 UPPER_HALF = 0xF0;

// The amplitudes of one row: c, and for the ramp p, c − p (as the plain
// evaluation rounds it) and the ramp's length in the segment.
struct RowAmplitudes {
  __m512d current;
  __m512d previous;
  __m512d change;
  __m512d rampEnd;
};

// A row's amplitudes, for the whole row in registers.
AVX512 inline RowAmplitudes rowAmplitudes(const ColumnRow& row, const FastSegment& segment) {
  return {broadcast(row.amplitude), broadcast(row.previous),
          broadcast(row.amplitude - row.previous), broadcast(static_cast<double>(segment.ramp))};
}

// How a block takes its amplitudes: c throughout; in the ramp, a = p + (c −
// p) × r as the plain evaluation has it, a product and a sum each rounded;
// or the block where the ramp ends, the ramp's and then c.
enum class BlockAmplitude { Constant, Ramp, RampEnd };

// The lanes of one row: samples 8v..8v + 7 of the block at hand.
struct RowLanes {
  __m512d n[VECTORS_PER_BLOCK];
  SinCos lane[VECTORS_PER_BLOCK];
};

// The amplitudes of the eight samples from sample j of the segment on.
template <BlockAmplitude AMPLITUDE>
AVX512 inline __m512d vectorAmplitudes(const RowAmplitudes& a, const FastSegment& segment,
                                       std::size_t j) {
  if constexpr (AMPLITUDE == BlockAmplitude::Constant) return a.current;
  const __m512d ratio = _mm512_loadu_pd(segment.ratios + j);
  const __m512d amplitude = _mm512_add_pd(a.previous, _mm512_mul_pd(a.change, ratio));
  if constexpr (AMPLITUDE == BlockAmplitude::Ramp) return amplitude;
  const __m512d index =
      _mm512_add_pd(broadcast(static_cast<double>(j)), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
  return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(index, a.rampEnd, _CMP_LT_OQ), a.current,
                              amplitude);
}

// Adds block `block` of a row's products to `out` and turns the lanes on to
// the next block.
template <bool SECOND_ORDER, BlockAmplitude AMPLITUDE>
AVX512 inline void addBlock(RowLanes& lanes, __m512d f, __m512d cos16, __m512d sin16,
                            const RowAmplitudes& a, const FastSegment& segment, std::size_t block,
                            double* out) {
  const __m512d blockStep = broadcast(static_cast<double>(BLOCK_SAMPLES));
  double* const blockOut = out + block * BLOCK_SAMPLES;
#pragma GCC unroll 2
  for (std::size_t v = 0; v < VECTORS_PER_BLOCK; ++v) {
    // The sine at fl(n·ω) times the amplitude, added to the sum in one
    // fused multiply-add, which rounds once (fast_synthesis.md, section 2).
    const __m512d sine = sampleSine<SECOND_ORDER>(lanes.n[v], f, lanes.lane[v]);
    const __m512d amplitude =
        vectorAmplitudes<AMPLITUDE>(a, segment, block * BLOCK_SAMPLES + v * WIDTH);
    double* const at = blockOut + v * WIDTH;
    _mm512_storeu_pd(at, _mm512_fmadd_pd(sine, amplitude, _mm512_loadu_pd(at)));
    rotate(lanes.lane[v], cos16, sin16);
    lanes.n[v] = _mm512_add_pd(lanes.n[v], blockStep);
  }
}

// The lanes of one row at its first block: the seeds of samples 0..3
// (repeated in the upper half), moved from fl(n·ω) to n·ω; then, as the AVX2
// kernel's ladder through 4ω does, samples 4..7 one rotation on, 8..11 two
// and 12..15 three.
template <bool SECOND_ORDER>
AVX512 inline RowLanes startRow(const RowSteps& step, const RowWork& work) {
  const __m512d f = broadcast(step.frequency);
  const __m512d cos4 = broadcast(step.cos4), sin4 = broadcast(step.sin4);
  RowLanes lanes;
  const __m512d first = broadcast(static_cast<double>(work.start));
  const SinCos seeds =
      seed<SECOND_ORDER>(_mm512_add_pd(first, _mm512_setr_pd(0, 1, 2, 3, 0, 1, 2, 3)), f);
  SinCos once = seeds;
  rotate(once, cos4, sin4);
  lanes.n[0] = _mm512_add_pd(first, _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
  lanes.lane[0] = {_mm512_mask_blend_pd(UPPER_HALF, seeds.sin, once.sin),
                   _mm512_mask_blend_pd(UPPER_HALF, seeds.cos, once.cos)};
  lanes.n[1] = _mm512_add_pd(lanes.n[0], broadcast(static_cast<double>(WIDTH)));
  lanes.lane[1] = lanes.lane[0];
  rotate(lanes.lane[1], cos4, sin4);
  rotate(lanes.lane[1], cos4, sin4);
  return lanes;
}

// a in the lower half of a vector, b in the upper.
AVX512 inline __m512d halves(double a, double b) {
  return _mm512_mask_blend_pd(UPPER_HALF, broadcast(a), broadcast(b));
}

// The lanes of a row from its first vector, samples 0..7: the second vector
// is the first rotated twice more through 4ω, as startRow has it.
AVX512 inline RowLanes laddered(const SinCos& firstLanes, const RowSteps& step,
                                const RowWork& work) {
  const __m512d cos4 = broadcast(step.cos4), sin4 = broadcast(step.sin4);
  RowLanes lanes;
  lanes.n[0] = _mm512_add_pd(broadcast(static_cast<double>(work.start)),
                             _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
  lanes.lane[0] = firstLanes;
  lanes.n[1] = _mm512_add_pd(lanes.n[0], broadcast(static_cast<double>(WIDTH)));
  lanes.lane[1] = lanes.lane[0];
  rotate(lanes.lane[1], cos4, sin4);
  rotate(lanes.lane[1], cos4, sin4);
  return lanes;
}

// Two rows started at once, with the same order of move: the seeds of the
// upper row's samples 0..3 in the lower half of one vector and the lower
// row's in its upper half, so that one evaluation serves both, each lane
// with its own row's frequency and steps. Every lane computes what startRow
// computes for it, with the same operations on the same operands; only the
// halves are put together by moves that change no bit.
template <bool SECOND_ORDER>
AVX512 inline void startRowPair(const RowSteps& upperStep, const RowWork& upperWork,
                                const RowSteps& lowerStep, const RowWork& lowerWork,
                                RowLanes& upper, RowLanes& lower) {
  const __m512d f = halves(upperStep.frequency, lowerStep.frequency);
  const __m512d cos4 = halves(upperStep.cos4, lowerStep.cos4);
  const __m512d sin4 = halves(upperStep.sin4, lowerStep.sin4);
  const __m512d first =
      halves(static_cast<double>(upperWork.start), static_cast<double>(lowerWork.start));
  const SinCos seeds =
      seed<SECOND_ORDER>(_mm512_add_pd(first, _mm512_setr_pd(0, 1, 2, 3, 0, 1, 2, 3)), f);
  SinCos once = seeds;
  rotate(once, cos4, sin4);
  // [seeds 0..3, once 0..3] of each row: 128-bit pieces 0, 1 (upper row)
  // or 2, 3 (lower row) of the seeds, then the same pieces of once.
  constexpr int UPPER_ROW = 0x44, LOWER_ROW = 0xEE;
  const SinCos upperFirst{_mm512_maskz_shuffle_f64x2(ALL_LANES, seeds.sin, once.sin, UPPER_ROW),
                          _mm512_maskz_shuffle_f64x2(ALL_LANES, seeds.cos, once.cos, UPPER_ROW)};
  const SinCos lowerFirst{_mm512_maskz_shuffle_f64x2(ALL_LANES, seeds.sin, once.sin, LOWER_ROW),
                          _mm512_maskz_shuffle_f64x2(ALL_LANES, seeds.cos, once.cos, LOWER_ROW)};
  upper = laddered(upperFirst, upperStep, upperWork);
  lower = laddered(lowerFirst, lowerStep, lowerWork);
}

// Adds one row's products to `out`, block by block from the lanes startRow
// gave, the first `rampBlocks` blocks with the ramp's amplitudes, turning
// the lanes through 16ω each block: the rows moved to second order. The
// frequency, the block's rotation and the amplitudes are taken into
// registers once for the row.
template <bool SECOND_ORDER>
AVX512 void addRow(RowLanes lanes, const RowSteps& step, const ColumnRow& row, const RowWork& work,
                   const FastSegment& segment, double* out) {
  const __m512d f = broadcast(step.frequency);
  const __m512d cos16 = broadcast(step.cos16), sin16 = broadcast(step.sin16);
  const RowAmplitudes a = rowAmplitudes(row, segment);
  // The blocks wholly in the ramp, then the one where it ends, if any.
  std::size_t block = 0;
  for (; block < work.wholeRampBlocks; ++block)
    addBlock<SECOND_ORDER, BlockAmplitude::Ramp>(lanes, f, cos16, sin16, a, segment, block, out);
  for (; block < work.rampBlocks; ++block)
    addBlock<SECOND_ORDER, BlockAmplitude::RampEnd>(lanes, f, cos16, sin16, a, segment, block, out);
  for (; block < work.blocks; ++block)
    addBlock<SECOND_ORDER, BlockAmplitude::Constant>(lanes, f, cos16, sin16, a, segment, block,
                                                     out);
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
// AVX2 kernel's recurrence, lane for lane.
struct RecurrenceSteps {
  __m512d f;
  __m512d twiceCos16;  // exact
  __m512d blockStep;
};

// Each vector's sample numbers, and its lanes at the block at hand and at
// the block after.
struct RecurrenceLanes {
  __m512d n[VECTORS_PER_BLOCK];
  __m512d sin[VECTORS_PER_BLOCK], cos[VECTORS_PER_BLOCK];
  __m512d sinAfter[VECTORS_PER_BLOCK], cosAfter[VECTORS_PER_BLOCK];
};

// Turns vector v's lanes on by one block.
AVX512 inline void stepRecurrence(RecurrenceLanes& lanes, const RecurrenceSteps& steps,
                                  std::size_t v) {
  const __m512d sinNext = _mm512_fmsub_pd(steps.twiceCos16, lanes.sinAfter[v], lanes.sin[v]);
  const __m512d cosNext = _mm512_fmsub_pd(steps.twiceCos16, lanes.cosAfter[v], lanes.cos[v]);
  lanes.sin[v] = lanes.sinAfter[v];
  lanes.cos[v] = lanes.cosAfter[v];
  lanes.sinAfter[v] = sinNext;
  lanes.cosAfter[v] = cosNext;
  lanes.n[v] = _mm512_add_pd(lanes.n[v], steps.blockStep);
}

// A block in the ramp (or where it ends), from unscaled lanes.
template <BlockAmplitude AMPLITUDE>
AVX512 inline void addRampRecurrenceBlock(RecurrenceLanes& lanes, const RecurrenceSteps& steps,
                                          const RowAmplitudes& a, const FastSegment& segment,
                                          std::size_t block, double* out) {
#pragma GCC unroll 2
  for (std::size_t v = 0; v < VECTORS_PER_BLOCK; ++v) {
    const std::size_t j = block * BLOCK_SAMPLES + v * WIDTH;
    const __m512d sine = sampleSine<false>(lanes.n[v], steps.f, SinCos{lanes.sin[v], lanes.cos[v]});
    const __m512d amplitude = vectorAmplitudes<AMPLITUDE>(a, segment, j);
    _mm512_storeu_pd(out + j, _mm512_fmadd_pd(sine, amplitude, _mm512_loadu_pd(out + j)));
    stepRecurrence(lanes, steps, v);
  }
}

// A block of constant amplitude, from scaled lanes.
AVX512 inline void addScaledRecurrenceBlock(RecurrenceLanes& lanes, const RecurrenceSteps& steps,
                                            std::size_t block, double* out) {
#pragma GCC unroll 2
  for (std::size_t v = 0; v < VECTORS_PER_BLOCK; ++v) {
    const __m512d x = _mm512_mul_pd(lanes.n[v], steps.f);
    const __m512d e = angleDifference(lanes.n[v], steps.f, x);
    double* const at = out + block * BLOCK_SAMPLES + v * WIDTH;
    const __m512d sum = _mm512_add_pd(_mm512_loadu_pd(at), lanes.sin[v]);
    _mm512_storeu_pd(at, _mm512_fnmadd_pd(e, lanes.cos[v], sum));
    stepRecurrence(lanes, steps, v);
  }
}

// Adds a row moved to first order to `out`, from the lanes startRow gave.
AVX512 void addFirstOrderRow(const RowLanes& start, const RowSteps& step, const ColumnRow& row,
                             const RowWork& work, const FastSegment& segment, double* out) {
  const RecurrenceSteps steps{broadcast(step.frequency), broadcast(2 * step.cos16),
                              broadcast(static_cast<double>(BLOCK_SAMPLES))};
  const __m512d cos16 = broadcast(step.cos16), sin16 = broadcast(step.sin16);
  RecurrenceLanes lanes;
  for (std::size_t v = 0; v < VECTORS_PER_BLOCK; ++v) {
    lanes.n[v] = start.n[v];
    SinCos after = start.lane[v];
    rotate(after, cos16, sin16);
    lanes.sin[v] = start.lane[v].sin;
    lanes.cos[v] = start.lane[v].cos;
    lanes.sinAfter[v] = after.sin;
    lanes.cosAfter[v] = after.cos;
  }
  const RowAmplitudes a = rowAmplitudes(row, segment);
  // The blocks wholly in the ramp, then the one where it ends, if any.
  std::size_t block = 0;
  for (; block < work.wholeRampBlocks; ++block)
    addRampRecurrenceBlock<BlockAmplitude::Ramp>(lanes, steps, a, segment, block, out);
  for (; block < work.rampBlocks; ++block)
    addRampRecurrenceBlock<BlockAmplitude::RampEnd>(lanes, steps, a, segment, block, out);
  if (block == work.blocks) return;
  for (std::size_t v = 0; v < VECTORS_PER_BLOCK; ++v) {
    lanes.sin[v] = _mm512_mul_pd(lanes.sin[v], a.current);
    lanes.cos[v] = _mm512_mul_pd(lanes.cos[v], a.current);
    lanes.sinAfter[v] = _mm512_mul_pd(lanes.sinAfter[v], a.current);
    lanes.cosAfter[v] = _mm512_mul_pd(lanes.cosAfter[v], a.current);
  }
  for (; block < work.blocks; ++block) addScaledRecurrenceBlock(lanes, steps, block, out);
}

// A row started on its own.
AVX512 inline void startAlone(StartedRow<RowLanes>& start, const RowSteps& step) {
  start.lanes =
      start.secondOrder ? startRow<true>(step, start.work) : startRow<false>(step, start.work);
}

}  // namespace

AVX512 void fastColumnSumsAvx512(std::span<const ColumnRow> rows, std::span<const RowSteps> steps,
                                 const FastSegment& segment, SegmentSums& sums) {
  double* const out = sums.data();
  StartedRow<RowLanes> started[BATCH_ROWS];
  for (std::size_t batch = 0; batch < rows.size(); batch += BATCH_ROWS) {
    const std::size_t count = std::min(BATCH_ROWS, rows.size() - batch);
    for (std::size_t i = 0; i < count; ++i) {
      const RowSteps& step = steps[rows[batch + i].row];
      StartedRow<RowLanes>& start = started[i];
      start.work = rowWork(rows[batch + i], step, segment);
      if (start.work.blocks != 0) start.secondOrder = secondOrderMove(start.work, step);
    }
    // The rows that sound, two at a time where their order of move agrees.
    std::size_t waiting = count;  // a row that sounds, not started yet
    for (std::size_t i = 0; i < count; ++i) {
      StartedRow<RowLanes>& start = started[i];
      if (start.work.blocks == 0) continue;
      if (waiting == count || started[waiting].secondOrder != start.secondOrder) {
        if (waiting != count) startAlone(started[waiting], steps[rows[batch + waiting].row]);
        waiting = i;
        continue;
      }
      StartedRow<RowLanes>& upper = started[waiting];
      const RowSteps& upperStep = steps[rows[batch + waiting].row];
      const RowSteps& lowerStep = steps[rows[batch + i].row];
      if (start.secondOrder)
        startRowPair<true>(upperStep, upper.work, lowerStep, start.work, upper.lanes, start.lanes);
      else
        startRowPair<false>(upperStep, upper.work, lowerStep, start.work, upper.lanes, start.lanes);
      waiting = count;
    }
    if (waiting != count) startAlone(started[waiting], steps[rows[batch + waiting].row]);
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

AVX512 void fastSinCosAvx512(std::span<const double> x, std::span<double> sines,
                             std::span<double> cosines) {
  for (std::size_t i = 0; i < x.size(); i += WIDTH) {
    double in[WIDTH] = {}, s[WIDTH], c[WIDTH];
    const std::size_t count = std::min(WIDTH, x.size() - i);
    for (std::size_t j = 0; j < count; ++j) in[j] = x[i + j];
    const SinCos result = sinCos(_mm512_loadu_pd(in));
    _mm512_storeu_pd(s, result.sin);
    _mm512_storeu_pd(c, result.cos);
    for (std::size_t j = 0; j < count; ++j) {
      sines[i + j] = s[j];
      cosines[i + j] = c[j];
    }
  }
}

#endif
