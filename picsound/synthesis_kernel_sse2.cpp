// The SSE2 kernel: two samples at a time, without fused multiply-adds, so
// that every x86-64 processor runs it. The angle difference comes from the
// halves of the frequency instead of a fused multiply-add.
#include "picsound/synthesis_kernels.h"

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
  r = _mm_sub_pd(r, _mm_mul_pd(k, broadcast(HALF_PI_P2)));
  r = _mm_sub_pd(r, _mm_mul_pd(k, broadcast(HALF_PI_P3)));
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

// n·f − fl(n·f) = (n·fHigh − x) + n·fLow: both products are exact, and so is
// the first difference (its terms are within a factor of two).
inline __m128d angleDifference(__m128d n, __m128d fHigh, __m128d fLow, __m128d x) {
  return _mm_add_pd(_mm_sub_pd(_mm_mul_pd(n, fHigh), x), _mm_mul_pd(n, fLow));
}

constexpr std::size_t WIDTH = 2;
constexpr std::size_t VECTORS_PER_BLOCK = BLOCK_SAMPLES / WIDTH;
constexpr std::size_t SEED_VECTORS = SEED_LANES / WIDTH;
constexpr std::size_t VECTORS_PER_GROUP = 4;

}  // namespace

void fastColumnSumsSse2(std::span<const ColumnRow> rows, std::span<const RowSteps> steps,
                        std::int64_t columnStart, SegmentSums& sums) {
  double* const out = sums.data();
  for (std::size_t i = 0; i < SEGMENT_SAMPLES; i += WIDTH) _mm_storeu_pd(out + i, _mm_setzero_pd());
  for (const ColumnRow& row : rows) {
    const RowSteps& step = steps[row.row];
    const __m128d f = broadcast(step.frequency);
    const __m128d fHigh = broadcast(step.frequencyHigh), fLow = broadcast(step.frequencyLow);
    const __m128d amplitude = broadcast(row.amplitude);

    // The seeds, moved from fl(n·f) to n·f, then the ladder through 4f.
    __m128d n[VECTORS_PER_BLOCK];
    SinCos lane[VECTORS_PER_BLOCK];
    const __m128d start = broadcast(static_cast<double>(columnStart + 2 * std::int64_t{row.row}));
#pragma GCC unroll 2
    for (std::size_t v = 0; v < SEED_VECTORS; ++v) {
      n[v] = _mm_add_pd(
          start, _mm_setr_pd(static_cast<double>(v * WIDTH), static_cast<double>(v * WIDTH + 1)));
      const __m128d x = _mm_mul_pd(n[v], f);
      const __m128d e = angleDifference(n[v], fHigh, fLow, x);
      const SinCos seed = sinCos(x);
      lane[v] = {_mm_add_pd(seed.sin, _mm_mul_pd(e, seed.cos)),
                 _mm_sub_pd(seed.cos, _mm_mul_pd(e, seed.sin))};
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
    // Half the lanes at a time, so that they stay in registers.
    for (std::size_t group = 0; group < VECTORS_PER_BLOCK; group += VECTORS_PER_GROUP) {
      for (std::size_t block = 0; block < BLOCKS; ++block) {
        double* const blockOut = out + block * BLOCK_SAMPLES;
#pragma GCC unroll 4
        for (std::size_t v = group; v < group + VECTORS_PER_GROUP; ++v) {
          // The sine at fl(n·f), times the amplitude, added as the plain loop adds.
          const __m128d x = _mm_mul_pd(n[v], f);
          const __m128d e = angleDifference(n[v], fHigh, fLow, x);
          const __m128d sine = _mm_sub_pd(lane[v].sin, _mm_mul_pd(e, lane[v].cos));
          double* const at = blockOut + v * WIDTH;
          _mm_storeu_pd(at, _mm_add_pd(_mm_mul_pd(sine, amplitude), _mm_loadu_pd(at)));
          rotate(lane[v], cos16, sin16);
          n[v] = _mm_add_pd(n[v], blockStep);
        }
      }
    }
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
