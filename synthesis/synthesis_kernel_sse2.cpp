// The SSE2 kernel: two samples at a time, without fused multiply-adds, so
// that every x86-64 processor runs it. The angle difference comes from the
// halves of the frequency, or from its thirds for sample numbers from 2^26 on,
// instead of a fused multiply-add.
#include "synthesis/synthesis_kernels.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <algorithm>

namespace {

using namespace fast_sine;

struct SinCos {
  __m128d sin;
  __m128d cos;
};

inline __m128d broadcast(double value) { return _mm_set1_pd(value); }

inline __m128d select(__m128d mask, __m128d ifSet, __m128d ifClear) {
  return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, ifClear));
}

// sin x and cos x for 0 ≤ x ≤ MAX_ARGUMENT, as fast_sine.h describes.
inline SinCos sinCos(__m128d x) {
  const __m128d shifted =
      _mm_add_pd(_mm_mul_pd(x, broadcast(TWO_OVER_PI)), broadcast(ROUNDING_SHIFT));
  const __m128d k = _mm_sub_pd(shifted, broadcast(ROUNDING_SHIFT));
  __m128d r = _mm_sub_pd(x, _mm_mul_pd(k, broadcast(HALF_PI_P1)));  // exact
  r = _mm_sub_pd(r, _mm_mul_pd(k, broadcast(HALF_PI_P2)));          // exact
  r = _mm_sub_pd(r, _mm_mul_pd(k, broadcast(HALF_PI_P3)));
  r = _mm_sub_pd(r, _mm_mul_pd(k, broadcast(HALF_PI_P4)));
  r = _mm_sub_pd(r, _mm_mul_pd(k, broadcast(HALF_PI_P5)));
  const __m128d z = _mm_mul_pd(r, r);

  __m128d p = broadcast(SIN_COEFFICIENTS.back());
  for (std::size_t i = SIN_COEFFICIENTS.size() - 1; i-- > 0;)
    p = _mm_add_pd(_mm_mul_pd(p, z), broadcast(SIN_COEFFICIENTS[i]));
  const __m128d sinR = _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, z), p));
  __m128d q = broadcast(COS_COEFFICIENTS.back());
  for (std::size_t i = COS_COEFFICIENTS.size() - 1; i-- > 0;)
    q = _mm_add_pd(_mm_mul_pd(q, z), broadcast(COS_COEFFICIENTS[i]));
  const __m128d cosR = _mm_add_pd(broadcast(1.0), _mm_mul_pd(z, q));

  // x = k·π/2 + r: the quadrant k mod 4 swaps and negates sin r and cos r.
  const __m128i quadrant = _mm_castpd_si128(shifted);
  const __m128i one = _mm_set1_epi64x(1);
  const __m128d swap =
      _mm_castsi128_pd(_mm_sub_epi64(_mm_setzero_si128(), _mm_and_si128(quadrant, one)));
  const __m128d sign = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MIN));
  const __m128d sinSign = _mm_and_pd(_mm_castsi128_pd(_mm_slli_epi64(quadrant, 62)), sign);
  const __m128d cosSign =
      _mm_and_pd(_mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(quadrant, one), 62)), sign);
  return {_mm_xor_pd(select(swap, cosR, sinR), sinSign),
          _mm_xor_pd(select(swap, sinR, cosR), cosSign)};
}

// The lane pair turned on by the step whose cosine and sine are c and s.
inline void rotate(SinCos& lane, __m128d c, __m128d s) {
  const __m128d sin = _mm_add_pd(_mm_mul_pd(lane.sin, c), _mm_mul_pd(lane.cos, s));
  lane.cos = _mm_sub_pd(_mm_mul_pd(lane.cos, c), _mm_mul_pd(lane.sin, s));
  lane.sin = sin;
}

// The parts of ω whose products with every n of a row are exact.
struct FrequencyParts {
  __m128d whole;
  __m128d part[3];
};

// n·ω − fl(n·ω), x = fl(n·ω), rounded once. From the halves (THIRDS false):
// (n·high − x) + n·low, both products exact and so is the difference (its
// terms are within a factor of two). From the thirds: ((n·ω1 − x) + n·ω2) +
// n·ω3, every product exact and both inner operations too
// (fast_synthesis.md, section 1).
template <bool THIRDS>
inline __m128d angleDifference(__m128d n, const FrequencyParts& f, __m128d x) {
  __m128d e = _mm_sub_pd(_mm_mul_pd(n, f.part[0]), x);
  e = _mm_add_pd(e, _mm_mul_pd(n, f.part[1]));
  if constexpr (THIRDS) e = _mm_add_pd(e, _mm_mul_pd(n, f.part[2]));
  return e;
}

inline __m128d halfSquare(__m128d e) { return _mm_mul_pd(_mm_mul_pd(e, e), broadcast(0.5)); }

// The seeds at n: the sine and cosine at fl(n·ω), moved to n·ω; to second
// order with the thirds, where n and x are large.
template <bool FAR>
inline SinCos seed(__m128d n, const FrequencyParts& f) {
  const __m128d x = _mm_mul_pd(n, f.whole);
  const __m128d e = angleDifference<FAR>(n, f, x);
  const SinCos at = sinCos(x);
  SinCos moved{_mm_add_pd(at.sin, _mm_mul_pd(e, at.cos)),
               _mm_sub_pd(at.cos, _mm_mul_pd(e, at.sin))};
  if constexpr (FAR) {
    const __m128d h = halfSquare(e);
    moved.sin = _mm_sub_pd(moved.sin, _mm_mul_pd(h, at.sin));
    moved.cos = _mm_sub_pd(moved.cos, _mm_mul_pd(h, at.cos));
  }
  return moved;
}

// The sine at fl(n·ω) from the lane at n·ω.
template <bool FAR>
inline __m128d sampleSine(__m128d n, const FrequencyParts& f, const SinCos& lane) {
  const __m128d x = _mm_mul_pd(n, f.whole);
  const __m128d e = angleDifference<FAR>(n, f, x);
  const __m128d sine = _mm_sub_pd(lane.sin, _mm_mul_pd(e, lane.cos));
  if constexpr (!FAR) return sine;
  return _mm_sub_pd(sine, _mm_mul_pd(halfSquare(e), lane.sin));
}

constexpr std::size_t WIDTH = 2;
constexpr std::size_t VECTORS_PER_BLOCK = BLOCK_SAMPLES / WIDTH;
constexpr std::size_t SEED_VECTORS = SEED_LANES / WIDTH;
constexpr std::size_t VECTORS_PER_GROUP = 4;

// Adds one row's products to `out`, block by block, the first `rampBlocks`
// blocks with the ramp's amplitudes. FAR: sample numbers from
// HALVES_SAMPLE_NUMBER on, with the thirds of ω and second-order moves.
template <bool FAR>
void addRow(const RowSteps& step, const ColumnRow& row, const RowWork& work,
            const FastSegment& segment, double* out) {
  FrequencyParts f{broadcast(step.frequency), {}};
  if constexpr (FAR) {
    for (std::size_t i = 0; i < 3; ++i) f.part[i] = broadcast(step.frequencyThirds[i]);
  } else {
    f.part[0] = broadcast(step.frequencyHigh);
    f.part[1] = broadcast(step.frequencyLow);
  }

  // The seeds, moved from fl(n·ω) to n·ω, then the ladder through 4ω.
  __m128d n[VECTORS_PER_BLOCK];
  SinCos lane[VECTORS_PER_BLOCK];
  const __m128d start = broadcast(static_cast<double>(work.start));
#pragma GCC unroll 2
  for (std::size_t v = 0; v < SEED_VECTORS; ++v) {
    n[v] = _mm_add_pd(
        start, _mm_setr_pd(static_cast<double>(v * WIDTH), static_cast<double>(v * WIDTH + 1)));
    lane[v] = seed<FAR>(n[v], f);
  }
  const __m128d cos4 = broadcast(step.cos4), sin4 = broadcast(step.sin4);
#pragma GCC unroll 8
  for (std::size_t v = SEED_VECTORS; v < VECTORS_PER_BLOCK; ++v) {
    n[v] = _mm_add_pd(n[v - SEED_VECTORS], broadcast(static_cast<double>(SEED_LANES)));
    lane[v] = lane[v - SEED_VECTORS];
    rotate(lane[v], cos4, sin4);
  }

  const __m128d cos16 = broadcast(step.cos16), sin16 = broadcast(step.sin16);
  const __m128d blockStep = broadcast(static_cast<double>(BLOCK_SAMPLES));
  const __m128d current = broadcast(row.amplitude), previous = broadcast(row.previous);
  const __m128d change = broadcast(row.amplitude - row.previous);
  const __m128d rampEnd = broadcast(static_cast<double>(segment.ramp));
  // Half the lanes at a time, so that they stay in registers.
  for (std::size_t group = 0; group < VECTORS_PER_BLOCK; group += VECTORS_PER_GROUP) {
    std::size_t block = 0;
    // In the ramp: a = p + (c − p) × r as the plain evaluation has it, a
    // product and a sum each rounded; in the block where it ends, c from its
    // end on.
    for (; block < work.rampBlocks; ++block) {
      double* const blockOut = out + block * BLOCK_SAMPLES;
      const bool rampEnds = (block + 1) * BLOCK_SAMPLES > segment.ramp;
      for (std::size_t v = group; v < group + VECTORS_PER_GROUP; ++v) {
        const __m128d sine = sampleSine<FAR>(n[v], f, lane[v]);
        const std::size_t j = block * BLOCK_SAMPLES + v * WIDTH;
        const __m128d ratio = _mm_loadu_pd(segment.ratios + j);
        __m128d amplitude = _mm_add_pd(previous, _mm_mul_pd(change, ratio));
        if (rampEnds) {
          const __m128d index = _mm_setr_pd(static_cast<double>(j), static_cast<double>(j + 1));
          amplitude = select(_mm_cmplt_pd(index, rampEnd), amplitude, current);
        }
        double* const at = blockOut + v * WIDTH;
        _mm_storeu_pd(at, _mm_add_pd(_mm_mul_pd(sine, amplitude), _mm_loadu_pd(at)));
        rotate(lane[v], cos16, sin16);
        n[v] = _mm_add_pd(n[v], blockStep);
      }
    }
    for (; block < work.blocks; ++block) {
      double* const blockOut = out + block * BLOCK_SAMPLES;
#pragma GCC unroll 4
      for (std::size_t v = group; v < group + VECTORS_PER_GROUP; ++v) {
        // The sine at fl(n·ω), times the amplitude, added as the plain
        // evaluation adds.
        const __m128d sine = sampleSine<FAR>(n[v], f, lane[v]);
        double* const at = blockOut + v * WIDTH;
        _mm_storeu_pd(at, _mm_add_pd(_mm_mul_pd(sine, current), _mm_loadu_pd(at)));
        rotate(lane[v], cos16, sin16);
        n[v] = _mm_add_pd(n[v], blockStep);
      }
    }
  }
}

}  // namespace

void fastColumnSumsSse2(std::span<const ColumnRow> rows, std::span<const RowSteps> steps,
                        const FastSegment& segment, SegmentSums& sums) {
  double* const out = sums.data();
  for (const ColumnRow& row : rows) {
    const RowSteps& step = steps[row.row];
    const RowWork work = rowWork(row, step, segment);
    if (work.blocks == 0) continue;
    if (work.last < HALVES_SAMPLE_NUMBER)
      addRow<false>(step, row, work, segment, out);
    else
      addRow<true>(step, row, work, segment, out);
  }
}

void fastSinCosSse2(std::span<const double> x, std::span<double> sines, std::span<double> cosines) {
  for (std::size_t i = 0; i < x.size(); i += WIDTH) {
    double in[WIDTH] = {}, s[WIDTH], c[WIDTH];
    const std::size_t count = std::min(WIDTH, x.size() - i);
    for (std::size_t j = 0; j < count; ++j) in[j] = x[i + j];
    const SinCos result = sinCos(_mm_loadu_pd(in));
    _mm_storeu_pd(s, result.sin);
    _mm_storeu_pd(c, result.cos);
    for (std::size_t j = 0; j < count; ++j) {
      sines[i + j] = s[j];
      cosines[i + j] = c[j];
    }
  }
}

#endif
