// The fast sines of the fast kernels, and the proof of how far they can be
// from the plain loop's correctly rounded sines.
//
// A row's sines at n·f for the 256 samples of a column come from a rotation
// recurrence: four seeds from a vector sine and cosine (Cody–Waite reduction
// by a three-part π/2, minimax polynomials fitted by fit_sine_polynomials.py),
// twelve more lanes by rotations through 4f and then whole blocks of sixteen
// by rotations through 16f, with the correctly rounded cosines and sines of
// 4f and 16f (correct_sine.h). The lanes follow the exact angle n·f; each
// sample is moved to the angle the plain loop takes, fl(n·f), by the exactly
// computed difference.
//
// Everything the kernels assume is a constant here, and the error bound is
// computed from them at compile time, step by step as fast_synthesis.md
// derives it; static_asserts hold the kernels to FAST_SINE_DELTA, the bound
// that exact_fast_column.h relies on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "picsound/rounding_error.h"

namespace fast_sine {

using rounding_error::ErrorBound;
using rounding_error::hornerBound;
using rounding_error::roundedProduct;
using rounding_error::roundedSum;
using rounding_error::significantBits;
using rounding_error::U;

// The largest sample number n, and so the largest argument n·f (f < 1), that
// the reduction is proven for. A column whose last n lies beyond it is
// computed the plain way. n < 2^25 also keeps the products of n and the
// halves of f exact, and |fl(n·f) − n·f| ≤ 2^−29.
constexpr std::int64_t MAX_SAMPLE_NUMBER = 3 * (std::int64_t{1} << 23);  // 1.5 · 2^24
constexpr double MAX_ARGUMENT = static_cast<double>(MAX_SAMPLE_NUMBER);
constexpr double MAX_ARGUMENT_ROUNDING = 0x1p-29;  // |n·f − fl(n·f)| for n·f < 2^25
static_assert(MAX_SAMPLE_NUMBER < (std::int64_t{1} << 25));

// The three parts of π/2 (fit_sine_polynomials.py). P1 and P2 have 29
// significant bits, so k·P1 and k·P2 are exact for the k < 2^24 that
// arguments up to MAX_ARGUMENT give; |π/2 − P1 − P2 − P3| < 4.4e−35.
constexpr double HALF_PI_P1 = 0x1.921fb54000000p+0;
constexpr double HALF_PI_P2 = 0x1.10b4611000000p-30;
constexpr double HALF_PI_P3 = 0x1.4c4c6628b80dcp-59;
constexpr double HALF_PI_RESIDUAL = 0x1p-114;
constexpr double TWO_OVER_PI = 0x1.45f306dc9c883p-1;
// fl(x · 2/π) + ROUNDING_SHIFT rounds to a whole number k, whose low bits are
// then the low bits of the sum's representation.
constexpr double ROUNDING_SHIFT = 0x1.8p52;
constexpr double MAX_QUADRANT = MAX_ARGUMENT * TWO_OVER_PI * (1 + 4 * U) + 1;  // bounds k

static_assert(significantBits(HALF_PI_P1) <= 29 && significantBits(HALF_PI_P2) <= 29);
static_assert(MAX_QUADRANT < 0x1p24, "k·P1 and k·P2 must stay exact");

// The reduced argument r = x − k·π/2 lies within ±R_MAX (π/4, the rounding of
// fl(x · 2/π) and a margin), where the polynomials are fitted.
constexpr double R_MAX = 0.786;
constexpr double QUARTER_PI_UP = 0.78539816339744831;  // ≥ π/4
static_assert(QUARTER_PI_UP + 1.5708 * (MAX_ARGUMENT * TWO_OVER_PI * 2 * U + 8 * U) < R_MAX);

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

// The plain loop's sines and the rotations' cosines and sines are correctly
// rounded: within half an ulp, which for values of magnitude ≤ 1 is at most
// u/2 absolutely (half the gap below 1).
constexpr double CORRECT_SINE_ERROR = U / 2;

// The rotation ladder: lanes 0..3 are seeds, lanes 4..15 are one to three
// rotations through 4f away from them, and each block of sixteen samples is
// one rotation through 16f from the one before. Sample 16·b + l is reached
// after b + l / 4 rotations.
constexpr std::size_t SEED_LANES = 4;
constexpr std::size_t BLOCK_SAMPLES = 16;
constexpr std::size_t BLOCKS = 16;  // BLOCKS · BLOCK_SAMPLES samples per column
constexpr std::size_t MAX_ROTATIONS = (BLOCKS - 1) + (BLOCK_SAMPLES / SEED_LANES - 1);

// What the fast sines may differ from the plain loop's sines by: the δ of
// the column bound.
constexpr double FAST_SINE_DELTA = 0x1p-45;

// The bound itself, as fast_synthesis.md derives it, by the running error
// analysis of rounding_error.h.

// The reduction: x − k·P1 is exact, the subtractions of k·P2 and k·P3 round
// once each, fl(k·P3) rounds, and π/2 − P1 − P2 − P3 is left out.
constexpr double REDUCTION_ERROR =
    U * (2 * R_MAX + 4 * MAX_QUADRANT * HALF_PI_P3) + MAX_QUADRANT * HALF_PI_RESIDUAL;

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

// e = n·f − fl(n·f): exact with a fused multiply-add; without, from the halves
// of f, rounded once. The first-order move of a sine or cosine by e is wrong
// by at most e²/2 + |e|³/6.
constexpr ErrorBound ANGLE_DIFFERENCE{MAX_ARGUMENT_ROUNDING, U* MAX_ARGUMENT_ROUNDING*(1 + U)};
constexpr double MOVE_TRUNCATION = MAX_ARGUMENT_ROUNDING * MAX_ARGUMENT_ROUNDING * 0.51;

// A seed: sin x + e·cos x and cos x − e·sin x, the exact angle's sine and cosine.
constexpr double SEED_ERROR =
    roundedSum({1.0, SIN_COS_ERROR}, roundedProduct(ANGLE_DIFFERENCE, {1.0, SIN_COS_ERROR})).error +
    MOVE_TRUNCATION;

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
constexpr double laneError(std::size_t rotations) {
  double error = SQRT2_UP * SEED_ERROR;  // the seed, as a complex number
  for (std::size_t i = 0; i < rotations; ++i) error = rotatedError(error);
  return error;
}

// A sample: sin(n·f) − e·cos(n·f), the sine at fl(n·f), from a lane after
// the most rotations.
constexpr double FAST_SINE_ERROR =
    roundedSum({1.0, laneError(MAX_ROTATIONS)},
               roundedProduct(ANGLE_DIFFERENCE, {1.0, laneError(MAX_ROTATIONS)}))
        .error +
    MOVE_TRUNCATION;

// δ must cover the fast sine's error and the plain loop's rounding, with a
// margin for the rounding of this computation itself.
constexpr double FAST_SINE_BOUND = (FAST_SINE_ERROR + CORRECT_SINE_ERROR) * (1 + 0x1p-30);
static_assert(FAST_SINE_BOUND <= FAST_SINE_DELTA);

}  // namespace fast_sine

// One row's constants for the fast kernels: its frequency, the frequency split
// into halves whose products with any n < 2^25 are exact, and the correctly
// rounded cosine and sine of the two rotation steps.
struct RowSteps {
  double frequency = 0;  // ω, as the plan holds it
  double frequencyHigh = 0;
  double frequencyLow = 0;  // frequency − frequencyHigh, exactly
  double cos4 = 1, sin4 = 0;
  double cos16 = 1, sin16 = 0;
};

// The constants of a row of `frequency` radians per sample (0 ≤ frequency < 1).
RowSteps rowSteps(double frequency);
