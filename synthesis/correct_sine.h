// Correctly rounded sine, cosine and power: the double nearest to the exact
// value of the function at the double argument.
//
// A sample of the sound can hang on the last bit of a sine, and C libraries
// differ in that bit (glibc takes another sine on processors without FMA), so
// the synthesis takes its sines from here: a function of the argument alone,
// the same on every machine. The sine and cosine reduce the argument by a
// five-part π/2 (Cody–Waite), evaluate in double-double arithmetic from a
// table of sin
// and cos of multiples of 2^−9, and carry a proven bound on that value's
// error; where the bound leaves the rounding open (one or two arguments in 10^5)
// MPFR computes the result. The power is left to MPFR every time: a run needs
// only a few hundred. The derivation is in correct_sine.cpp, step by step.
#pragma once

#include <cstddef>
#include <cstdint>

// The double nearest to sin x; NaN for an infinite or NaN x.
double correctlyRoundedSin(double x);

// The double nearest to cos x; NaN for an infinite or NaN x.
double correctlyRoundedCos(double x);

// The double nearest to base^exponent (C99's pow for the special cases, an
// infinity on overflow, subnormals rounded once).
double correctlyRoundedPow(double base, double exponent);

// How many sines and cosines, in all threads so far, MPFR computed because
// the fast path's bound left the rounding open or the argument lay beyond
// it. For tests and benchmarks.
std::uint64_t correctSineFallbacks();

namespace correct_sine {

// The fast path reduces |x| ≤ MAX_FAST_ARGUMENT (past the 2^32·π that the
// synthesis can reach); a larger argument goes to MPFR.
constexpr double MAX_FAST_ARGUMENT = 0x1p34;

constexpr double TWO_OVER_PI = 0x1.45f306dc9c883p-1;  // fl(2/π), within 2^−54

// π/2 = P1 + P2 + P3 + P4 + P5 + residual: P1 to P4 are what is left of π/2
// cut towards zero to 19 significant bits, so that their products with
// k < 2^34 are exact; P5 = fl(π/2 − P1 − P2 − P3 − P4). The tests derive them
// again with MPFR.
constexpr double HALF_PI_P1 = 0x1.921f8p+0;
constexpr double HALF_PI_P2 = 0x1.aa22p-19;
constexpr double HALF_PI_P3 = 0x1.68c2p-39;
constexpr double HALF_PI_P4 = 0x1.a626p-58;
constexpr double HALF_PI_P5 = 0x1.98a2e03707345p-77;
constexpr double HALF_PI_RESIDUAL = 0x1p-130;  // ≥ |π/2 − P1 − … − P5|

// The table: sin(i·TABLE_STEP) and cos(i·TABLE_STEP) for i < TABLE_SIZE, each
// as hi + lo with hi = fl(hi + lo), within TABLE_ERROR times the value.
constexpr std::size_t TABLE_SIZE = 403;
constexpr double TABLE_STEP = 0x1p-9;
constexpr double TABLE_ERROR = 0x1p-100;

struct TableEntry {
  double sinHi, sinLo, cosHi, cosLo;
};

// Entry i < TABLE_SIZE of the table. For the tests.
TableEntry tableEntry(std::size_t i);

// What the fast path's value for sin x or cos x (|x| ≤ MAX_FAST_ARGUMENT),
// whose rounding is `value`, can be wrong by at most; the fast path returns
// `value` only when the distance to the nearest rounding boundary is larger.
// For the tests that look for arguments it must leave to MPFR.
double fastPathErrorBound(double x, double value);

}  // namespace correct_sine
