// The fast sines of the fast kernels, and the proof of how far they can be
// from the plain evaluation's correctly rounded sines.
//
// A row's sines at n·ω for up to 256 samples of a column come from a rotation
// recurrence: four seeds from a vector sine and cosine (Cody–Waite reduction
// by the five-part π/2 of correct_sine.h, minimax polynomials fitted by
// fit_sine_polynomials.py), twelve more lanes by rotations through 4ω and
// then whole blocks of sixteen by rotations through 16ω, with the correctly
// rounded cosines and sines of 4ω and 16ω (correct_sine.h). The lanes follow
// the exact angle n·ω; each sample is moved to the angle the plain evaluation
// takes, fl(n·ω), by the exactly computed difference e: to first order where
// fl(n·ω) < NEAR_ARGUMENT, so that |e| is tiny, and to second order beyond.
//
// Everything the kernels assume is a constant here, and the error bound is
// computed from them at compile time, step by step as fast_synthesis.md
// derives it; static_asserts hold the kernels to FAST_SINE_DELTA, the bound
// that exact_fast_column.h relies on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synthesis/correct_sine.h"
#include "synthesis/rounding_error.h"

namespace fast_sine {

using rounding_error::ErrorBound;
using rounding_error::hornerBound;
using rounding_error::roundedProduct;
using rounding_error::roundedSum;
using rounding_error::significantBits;
using rounding_error::U;

// The largest sample number n and the largest angular frequency ω the fast
// sines are proven for. The longest sound has n < 65536 · 65535 + 65536 +
// 131070 < 2^32 + 2^18 (the last block of a segment may run 15 samples past
// it), and the highest row lies at half the rate, ω ≤ π(1 + 4u). A column
// beyond them is computed the plain way.
constexpr std::int64_t MAX_SAMPLE_NUMBER = (std::int64_t{1} << 32) + (std::int64_t{1} << 20);
constexpr double MAX_FREQUENCY = 3.1416;
// Every argument x = fl(n·ω) is at most this, and |e| = |n·ω − x| at most
// half an ulp of it.
constexpr double MAX_ARGUMENT = 0x1p34;
constexpr double FAR_ROUNDING = 0x1p-20;  // |e| for x < 2^34
static_assert(static_cast<double>(MAX_SAMPLE_NUMBER) * MAX_FREQUENCY * (1 + 2 * U) < MAX_ARGUMENT);
// Below this argument |e| ≤ 2^−25, and a first-order move is close enough.
constexpr double NEAR_ARGUMENT = 0x1p29;
constexpr double NEAR_ROUNDING = 0x1p-25;
// Below this sample number the halves of ω (RowSteps) multiply exactly with
// n; the SSE2 kernel, which has no fused multiply-add, takes the thirds of ω
// and the second-order move from there on. Then x < 2^26 · MAX_FREQUENCY <
// NEAR_ARGUMENT.
constexpr std::int64_t HALVES_SAMPLE_NUMBER = std::int64_t{1} << 26;
static_assert(static_cast<double>(HALVES_SAMPLE_NUMBER) * MAX_FREQUENCY * (1 + 2 * U) <
              NEAR_ARGUMENT);

// The five parts of π/2, P1 to P4 of 19 significant bits, so that k·P1 to
// k·P4 are exact for every k < 2^34, and x − k·P1 − k·P2 is exact as well for
// x ≤ 2^34 (correct_sine.cpp, step 1, shows both for the same operations).
using correct_sine::HALF_PI_P1;
using correct_sine::HALF_PI_P2;
using correct_sine::HALF_PI_P3;
using correct_sine::HALF_PI_P4;
using correct_sine::HALF_PI_P5;
using correct_sine::HALF_PI_RESIDUAL;
using correct_sine::TWO_OVER_PI;
static_assert(MAX_ARGUMENT <= correct_sine::MAX_FAST_ARGUMENT);
// fl(x · 2/π) + ROUNDING_SHIFT rounds to a whole number k, whose low bits are
// then the low bits of the sum's representation.
constexpr double ROUNDING_SHIFT = 0x1.8p52;
constexpr double MAX_QUADRANT = MAX_ARGUMENT * TWO_OVER_PI * (1 + 4 * U) + 1;  // bounds k
static_assert(MAX_QUADRANT < 0x1p34, "k·P1 to k·P4 must stay exact");

// The reduced argument r = x − k·π/2 lies within ±R_MAX (π/4, the rounding of
// fl(x · 2/π), what P3 to P5 leave after the rounding and a margin), where
// the polynomials are fitted.
constexpr double R_MAX = 0.786;
constexpr double QUARTER_PI_UP = 0.78539816339744831;  // ≥ π/4
// k·(P4 + P5 + residual): what r3 = r2 − k·P3 still holds beyond r.
constexpr double REDUCTION_TAIL = MAX_QUADRANT * (HALF_PI_P4 + HALF_PI_P5 + HALF_PI_RESIDUAL);
static_assert(QUARTER_PI_UP + 1.5708 * (MAX_ARGUMENT * TWO_OVER_PI * 2 * U + 8 * U) +
                  REDUCTION_TAIL + 8 * U <
              R_MAX);

// sin r ≈ r + r³·(S3 + r²·(S5 + … )), cos r ≈ 1 + r²·(C2 + r²·(C4 + … )):
// minimax fits for the smallest absolute error on |r| ≤ R_MAX
// (fit_sine_polynomials.py), rounded to doubles. That the rounded
// polynomials, evaluated exactly, stay within POLYNOMIAL_ERROR of sin and cos
// on all of |r| ≤ R_MAX is proven by FastSine.PolynomialErrorIsProvenBound:
// on each of many small intervals a Taylor expansion about its centre,
// computed in MPFR interval arithmetic, with Lagrange's remainder.
constexpr std::array<double, 6> SIN_COEFFICIENTS = {
    -0x1.555555555553dp-3, 0x1.111111110ead4p-7,   -0x1.a01a019aac375p-13,
    0x1.71de346e7d645p-19, -0x1.ae5daf4877d77p-26, 0x1.5d6352daa9c7ap-33,
};
constexpr std::array<double, 7> COS_COEFFICIENTS = {
    -0x1.0000000000000p-1,  0x1.555555555553bp-5,  -0x1.6c16c16c13ec0p-10, 0x1.a01a019b683a9p-16,
    -0x1.27e4f74e9dfbfp-22, 0x1.1ee981843c520p-29, -0x1.8f7ed667d7a0cp-37,
};
constexpr double POLYNOMIAL_ERROR = 0x1p-56;

// The plain evaluation's sines and the rotations' cosines and sines are
// correctly rounded: within half an ulp, which for values of magnitude ≤ 1
// is at most u/2 absolutely (half the gap below 1).
constexpr double CORRECT_SINE_ERROR = U / 2;

// The rotation ladder: lanes 0..3 are seeds, lanes 4..15 are one to three
// rotations through 4ω away from them, and each block of sixteen samples is
// one rotation through 16ω from the one before. Sample 16·b + l is reached
// after b + l / 4 rotations.
constexpr std::size_t SEED_LANES = 4;
constexpr std::size_t BLOCK_SAMPLES = 16;
constexpr std::size_t MAX_BLOCKS = 16;  // MAX_BLOCKS · BLOCK_SAMPLES samples at a time
constexpr std::size_t MAX_ROTATIONS = (MAX_BLOCKS - 1) + (BLOCK_SAMPLES / SEED_LANES - 1);

// What the fast sines may differ from the plain evaluation's sines by: the δ
// of the column bound.
constexpr double FAST_SINE_DELTA = 0x1p-45;

// The bound itself, as fast_synthesis.md derives it, by the running error
// analysis of rounding_error.h. Results below the normal range round by at
// most 2^−1075 absolutely instead; the margin of FAST_SINE_DELTA over the
// bound covers any number of those.

// The reduction: x − k·P1 − k·P2 is exact, and so are k·P3 and k·P4; the
// subtractions r3 = r2 − k·P3, r4 = r3 − k·P4 and r = r4 − k·P5 round once
// each, fl(k·P5) rounds, and π/2 − P1 − … − P5 is left out.
constexpr double REDUCED_MAX = R_MAX + REDUCTION_TAIL;  // bounds |r3|, |r4| and |r|
constexpr double REDUCTION_ERROR =
    U * (3 * REDUCED_MAX + 2 * MAX_QUADRANT * HALF_PI_P5) + MAX_QUADRANT * HALF_PI_RESIDUAL;

constexpr ErrorBound REDUCED_SQUARE = roundedProduct({R_MAX, 0.0}, {R_MAX, 0.0});

// sin r as r + (r·z)·P(z), cos r as 1 + z·Q(z).
constexpr double SIN_EVALUATION_ERROR =
    roundedSum({R_MAX, 0.0}, roundedProduct(roundedProduct({R_MAX, 0.0}, REDUCED_SQUARE),
                                            hornerBound(SIN_COEFFICIENTS, REDUCED_SQUARE)))
        .error;
constexpr double COS_EVALUATION_ERROR =
    roundedSum({1.0, 0.0},
               roundedProduct(REDUCED_SQUARE, hornerBound(COS_COEFFICIENTS, REDUCED_SQUARE)))
        .error;
using rounding_error::max;

// The vector sine and cosine at x: each within this of sin x and cos x.
constexpr double SIN_COS_ERROR =
    REDUCTION_ERROR + POLYNOMIAL_ERROR + max(SIN_EVALUATION_ERROR, COS_EVALUATION_ERROR);
static_assert(SIN_COS_ERROR < 8 * U);

// e = n·ω − fl(n·ω), |e| ≤ `rounding`: exact with a fused multiply-add;
// without, from the halves or the thirds of ω, rounded once.
constexpr ErrorBound angleDifference(double rounding) { return {rounding, U * rounding * (1 + U)}; }
// h = fl(fl(e·e) · 0.5), for the second-order move.
constexpr ErrorBound halfSquare(double rounding) {
  return roundedProduct(roundedProduct(angleDifference(rounding), angleDifference(rounding)),
                        {0.5, 0.0});
}
// The moves of a sine or cosine by e: to first order, sin x ± e·cos x, wrong
// by at most e²/2 + |e|³/6; to second order, also ∓ (e²/2)·sin x, wrong by at
// most |e|³/6 + e⁴/24.
constexpr double firstOrderTruncation(double e) { return e * e * 0.51; }
constexpr double secondOrderTruncation(double e) { return e * e * e * 0.17 + e * e * e * e * 0.05; }

// A value of magnitude ≤ 1 known within `error`, moved by e to first order
// (one product and one sum) or to second order (and one more of each), against
// the true sine or cosine at the other angle.
constexpr double movedError(double error, double rounding, bool secondOrder) {
  const ErrorBound value{1.0, error};
  const ErrorBound first = roundedSum(value, roundedProduct(angleDifference(rounding), value));
  if (!secondOrder) return first.error + firstOrderTruncation(rounding);
  return roundedSum(first, roundedProduct(halfSquare(rounding), value)).error +
         secondOrderTruncation(rounding);
}

// A rotation of the pair (cos, sin) as a complex number z by ρ = (C, S), the
// correctly rounded cosine and sine of the step, each within g =
// CORRECT_SINE_ERROR: |ρ − e^(ih)| ≤ √2·g and each part of the product is
// rounded by at most u·(2 + u)·|z|·|ρ|, so that
// |error'| ≤ |ρ|·|error| + √2·g + √2·u·(2 + u)·(1 + |error|)·|ρ|.
constexpr double SQRT2_UP = 1.4142135623730951;  // ≥ √2
constexpr double rotatedError(double error) {
  const double rho = 1 + SQRT2_UP * CORRECT_SINE_ERROR;
  return rho * error + SQRT2_UP * CORRECT_SINE_ERROR + SQRT2_UP * U * (2 + U) * (1 + error) * rho;
}

// A sample's fast sine against the true sine at fl(n·ω): the seed moved to
// the exact angle, the lane after the most rotations (each part of the complex
// error at most its modulus), the sample moved back.
constexpr double fastSineError(double rounding, bool secondOrder) {
  double lane = SQRT2_UP * movedError(SIN_COS_ERROR, rounding, secondOrder);
  for (std::size_t i = 0; i < MAX_ROTATIONS; ++i) lane = rotatedError(lane);
  return movedError(lane, rounding, secondOrder);
}
constexpr double NEAR_SINE_ERROR = fastSineError(NEAR_ROUNDING, false);
constexpr double FAR_SINE_ERROR = fastSineError(FAR_ROUNDING, true);

// δ must cover the fast sine's error and the plain evaluation's rounding,
// with a margin for the rounding of this computation itself.
constexpr double FAST_SINE_BOUND =
    (max(NEAR_SINE_ERROR, FAR_SINE_ERROR) + CORRECT_SINE_ERROR) * (1 + 0x1p-30);
static_assert(FAST_SINE_BOUND <= FAST_SINE_DELTA);

// The AVX2 and AVX-512 kernels' rows moved to first order go on by the
// three-term recurrence instead of the rotations (fast_synthesis.md,
// section 1): from the lanes z_0 of block 0 and z_1 of block 1 (one rotation
// through 16ω on), v_{b+1} = fl(T·v_b − v_{b−1}) for the sines and for the
// cosines, with T = 2·fl(cos 16ω) (exact). Through the ramp each sample adds
// fl(v_sin − e·v_cos) times its amplitude in one fused multiply-add; at the
// first block r of constant amplitude a (0 without a ramp) both blocks' lanes
// are scaled by a once, P = fl(a·v_sin) and Q = fl(a·v_cos), and from there
// each sample adds P_b − e·Q_b to its sum, in two roundings of the sum.
//
// With φ = 16ω, c = cos φ and z̃_k the computed lanes as complex numbers, the
// exact recurrence started from Im z̃_0 and Im z̃_1 gives Im(z̃_0·e^(ibφ)) +
// U_{b−1}(c)·Im Δ, Δ = z̃_1 − z̃_0·e^(iφ) (U_m Chebyshev's polynomials of the
// second kind, |U_m(c)| ≤ m + 1): the error of z̃_0 only turns with the
// value, and only the rotation's own error Δ grows with b. Each computed
// step adds η_k, |η_k| ≤ u·|v_k| (T against 2c) + u·|v_{k+1}| (the rounding)
// ≤ 2u·(1 + δ_R), carried on by U_{b−1−k}(c); the scaling's roundings of
// blocks r and r + 1, at most u·|a|·(1 + δ_R) each, are carried on by
// U_{b−r−1}(c) and U_{b−r−2}(c). So, relative to |a| once scaled,
// |v_b − sin θ_b| ≤ |z̃_0 − e^(iθ_0)| + b·|Δ| + u·(1 + δ_R)·(b·(b − 1) +
// [b ≥ r]·(2·(b − r) + 1)), and the same for the cosines.
//
// What fl(ρ·z) may be from e^(iφ)·z, for a lane within `error` of the
// exact: the step's cosine and sine within √2·g of e^(iφ), and the product's
// roundings, as in rotatedError.
constexpr double rotationIncrement(double error) {
  const double rho = 1 + SQRT2_UP * CORRECT_SINE_ERROR;
  return (1 + error) * (SQRT2_UP * CORRECT_SINE_ERROR + SQRT2_UP * U * (2 + U) * rho);
}
// What a sample's fast sine fl(v_sin − e·v_cos) (in the ramp), or its fast
// product P_b − e·Q_b as a real number (after it, relative to |a|), may
// differ from S(fl(n·ω)) by, over every block b and every first block r of
// constant amplitude. The lanes of block 0 are at most 3 rotations from
// their seeds; the move back to fl(n·ω) is to first order with |e| ≤
// NEAR_ROUNDING, and the sine in the ramp rounds once more. The product's
// own roundings are the sum's (exact_fast_column.cpp counts them).
constexpr double RECURRENCE_DELTA = 0x1p-44;
constexpr double recurrenceSineError() {
  double lane = SQRT2_UP * movedError(SIN_COS_ERROR, NEAR_ROUNDING, false);
  for (std::size_t i = 0; i < 3; ++i) lane = rotatedError(lane);
  const double turning = rotationIncrement(lane);  // |Δ|
  const double step = U * (1 + RECURRENCE_DELTA);
  double largest = 0;
  for (std::size_t first = 0; first < MAX_BLOCKS; ++first) {
    for (std::size_t block = 0; block < MAX_BLOCKS; ++block) {
      const auto b = static_cast<double>(block);
      const double lanes = lane + b * turning + step * b * (b - 1);
      const double sample =
          block < first
              ? lanes * (1 + NEAR_ROUNDING) + U * (1 + lanes) * (1 + NEAR_ROUNDING)
              : (lanes + step * (2 * static_cast<double>(block - first) + 1)) * (1 + NEAR_ROUNDING);
      largest = max(largest, sample);
    }
  }
  return largest + firstOrderTruncation(NEAR_ROUNDING) + CORRECT_SINE_ERROR;
}
constexpr double RECURRENCE_SINE_BOUND = recurrenceSineError() * (1 + 0x1p-30);
static_assert(RECURRENCE_SINE_BOUND <= RECURRENCE_DELTA);
static_assert(FAST_SINE_DELTA <= RECURRENCE_DELTA);

}  // namespace fast_sine

// One row's constants for the fast kernels: its frequency, split into halves
// and into thirds whose products with sample numbers below
// fast_sine::HALVES_SAMPLE_NUMBER and fast_sine::MAX_SAMPLE_NUMBER are exact,
// the correctly rounded cosine and sine of the two rotation steps, and its
// phase offset.
struct RowSteps {
  double frequency = 0;                   // ω, as the plan holds it
  double frequencyHigh = 0;               // 26 significant bits
  double frequencyLow = 0;                // frequency − frequencyHigh, exactly: 27
  double frequencyThirds[3] = {0, 0, 0};  // 20, 20 and 13 bits, adding up to frequency
  double cos4 = 1, sin4 = 0;
  double cos16 = 1, sin16 = 0;
  std::int64_t offset = 0;  // k_y
};

// The constants of a row of `frequency` radians per sample (0 ≤ frequency ≤
// fast_sine::MAX_FREQUENCY) and phase offset `offset`.
RowSteps rowSteps(double frequency, std::int64_t offset);
