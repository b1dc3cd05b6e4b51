// The correctly rounded sine and cosine, and the proof of their fast path.
//
// For |x| ≤ MAX_FAST_ARGUMENT the fast path computes a double-double V and a
// bound ε with |f(x) − V| ≤ ε for f = sin or cos; where every number within ε
// of V rounds to the same double, that double is the correctly rounded f(x),
// and elsewhere MPFR computes it. Nothing is assumed of any mathematical
// library: the steps below are error-free transformations, roundings of
// round-to-nearest double arithmetic without fused multiply-adds (the build
// has -ffp-contract=off), and the table and constants, which the tests check
// against MPFR. u = 2^−53.
//
// 1. Reduction. k = fl(fl(x·2/π) + 1.5·2^52) − 1.5·2^52, the integer nearest
//    fl(x·2/π); its low bits are those of the shifted sum, k mod 4. With
//    x ≤ 2^34, k < 2^34 and |x·2/π − k| ≤ 1/2 + 2^−18.8, so |x − k·π/2| <
//    R_MAX. P1 to P4 have at most 19 significant bits, so k·P1 to k·P4 are
//    exact, and so are both subtractions of r2 = (x − k·P1) −
//    k·P2 (for k = 0 there is nothing to subtract; k ≥ 1 means x > 0.78): x
//    and k·P1 are multiples of g = min(ulp(x), 2^−18) = ulp(x), and
//    |x − k·P1| ≤ R_MAX + k·2^−18 is less than 2^53·g = 2^(⌊log2 x⌋ + 1) ≥ 1;
//    r1 = x − k·P1 and k·P2 are multiples of min(ulp(x), 2^−37), and |r2| ≤
//    R_MAX + k·|π/2 − P1 − P2| < 0.82 is less than 2^53 of those steps.
//    Then s1 + e1 = r2 − k·P3 and s2 + e2 = s1 − k·P4 exactly (TwoSum),
//    tail = fl(g − q) with g = fl(e1 + e2) and q = fl(k·P5), and ρ = rh + rl
//    = s2 + tail exactly (TwoSum), |rl| ≤ u·|rh|. With r* = x − k·π/2 =
//    r2 − k·(P3 + P4 + P5 + residual) = s2 + e1 + e2 − k·P5 − k·residual,
//      ρ − r* = [tail − (g − q)] + [g − (e1 + e2)] + [k·P5 − q] + k·residual,
//    so |ρ − r*| ≤ u·(2 + u)·(|e1| + |e2| + k·|P5|) + k·|residual|, where
//    |e1| + |e2| ≤ u·(|s1| + |s2|) ≤ u·((2 + u)·|s2| + k·|P4|) and |s2| ≤
//    |rh|·(1 + 4u) + k·(u·|P4| + |P5|)·(1 + 5u). Gathered,
//      |ρ − r*| ≤ REDUCTION_RELATIVE·|rh| + k·QUADRANT_ERROR,
//    about 2^−104·|rh| + k·2^−128. sin and cos have slopes of at most 1, so
//    that is also the error of f(ρ) against f(x) once the quadrant is taken
//    out. The absolute part, 2^−95 at the largest k, is what decides near a
//    multiple of π/2, where arguments such as n·(y/H)·π often fall.
//
// 2. Evaluation. x = k·π/2 + r* turns sin x into ±sin r* or ±cos r* by k mod
//    4 (cos x = sin(x + π/2) takes k + 1); sin ρ = sign(ρ)·sin|ρ| and
//    cos ρ = cos|ρ|, so with v = |rh| and vl = sign(rh)·rl what is computed
//    is F = A·cos t + B·sin t ≥ 0 for |ρ| = a + t, a = i·2^−9 the table's
//    point nearest v, t = th + tl, th = v − a (exact: Sterbenz's lemma for
//    i ≥ 1, v itself for i = 0; |th| ≤ 2^−10), tl = vl, and (A, B) =
//    (sin a, cos a) for the sine branch, (cos a, −sin a) for the cosine
//    branch. Written out,
//      F = A + B·t + A·(cos t − 1) + B·(sin t − t),
//    computed as the exact Ah + Bh·th = sh + sl + pl (Dekker's product ph +
//    pl, then Fast2Sum, as |Ah| > 2^−10 ≥ |ph| or Ah = 0) plus
//      w = fl(fl(Ah·c2) + fl(Bh·s3)) + fl(Bh·tl + Bl·th − Ah·(th·tl) + Al + pl + sl)
//    with c2 and s3 the Taylor polynomials of cos th − 1 and sin th − th to
//    th^6 and th^7, their coefficients rounded. F − (sh + w) is, term by term
//    (evaluationError):
//      the table: (A − Ah − Al) + (B − Bh − Bl)·t, and Bl·tl left out;
//      the coupling of tl: A·(cos t − cos th + th·tl) + B·(sin t − sin th − tl),
//        by Taylor at most |A|·|tl|·(|th|³/6 + |tl|/2) + |B|·|tl|·(th²/2 +
//        (|th| + |tl|)·|tl|/2), and (A − Ah)·th·tl;
//      A·(cos th − 1) + B·(sin th − th) against its computed value: the
//        truncation (th^8/8!, |th|^9/9!), the rounded coefficients and every
//        rounding, by the running error analysis of rounding_error.h, as for
//        the sums of w.
//    Each is bounded in units of F itself, from F ≥ 0.897·|ρ| (sine branch:
//    sin y ≥ y − y³/6) or F ≥ cos R_MAX > 0.707 (cosine branch) and what these
//    give for |A|, |B|, |th| and |tl| against F. The larger of the two
//    branches' sums, with the reduction's relative part, is RELATIVE_ERROR:
//    |F − V| ≤ RELATIVE_ERROR·|y| for V = sh + w and y = fl(V), the margin
//    of RELATIVE_ERROR covering F ≤ |y|·(1 + u)/(1 − RELATIVE_ERROR).
//
// 3. Decision. y + e = V exactly (Fast2Sum: |w| < |sh|, from the bound on w
//    against F, static_assert'ed below). The numbers that round to y lie
//    within half the gap to each neighbour: h = ulp(y)/2, or ulp(y)/4 when y
//    is a power of two (the gap below is half as wide). The exact f(x) lies
//    within |e| + ε of y, ε = k·QUADRANT_ERROR + RELATIVE_ERROR·|y| computed
//    with both constants multiplied by 1 + 2^−40, which more than makes up
//    for its three roundings down (all terms are positive). If fl(|e| + ε) < h
//    then |e| + ε < h, because rounding is monotone and h is a double; so
//    f(x) rounds to y, and the sign follows from k mod 4, the sign of rh and
//    that of x. Otherwise MPFR decides, at 53 bits, rounding to nearest.
//
// Below 2^−27, sin x rounds to x and cos x to 1 without any of this.
#include "synthesis/correct_sine.h"

#include <mpfr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "synthesis/rounding_error.h"

using namespace correct_sine;
using rounding_error::ErrorBound;
using rounding_error::hornerBound;
using rounding_error::roundedProduct;
using rounding_error::roundedSum;
using rounding_error::U;

namespace {

// Error-free transformations: results whose two parts add up to the exact
// sum or product, for operands far from overflow and underflow.
struct DoubleDouble {
  double hi, lo;
};

constexpr DoubleDouble twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// Only when |a| ≥ |b| or a = 0.
constexpr DoubleDouble fastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Veltkamp's splitting: hi holds the upper 26 significant bits, lo the rest
// (at most 26 bits with its sign), so that products of halves are exact.
constexpr DoubleDouble split(double a) {
  constexpr double SPLITTER = 0x1p27 + 1;
  const double c = SPLITTER * a;
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// Dekker's product, of a (split into x) and b.
constexpr DoubleDouble twoProduct(double a, DoubleDouble x, double b) {
  const DoubleDouble y = split(b);
  const double p = a * b;
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr DoubleDouble twoProduct(double a, double b) { return twoProduct(a, split(a), b); }

// The table, computed at compile time by the Taylor series in double-double
// arithmetic (the terms fall from the first on, as a ≤ 0.79); the tests
// check every entry against MPFR, which is what TABLE_ERROR rests on.
constexpr DoubleDouble times(DoubleDouble a, double b) {
  const DoubleDouble p = twoProduct(a.hi, b);
  return fastTwoSum(p.hi, p.lo + a.lo * b);
}

constexpr DoubleDouble dividedBy(DoubleDouble a, double n) {
  const double q = a.hi / n;
  const DoubleDouble p = twoProduct(q, n);
  return fastTwoSum(q, (((a.hi - p.hi) - p.lo) + a.lo) / n);
}

constexpr DoubleDouble plus(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble s = twoSum(a.hi, b.hi);
  return fastTwoSum(s.hi, s.lo + (a.lo + b.lo));
}

constexpr TableEntry sinCosEntry(double a) {
  DoubleDouble term{a, 0}, sine{a, 0}, cosine{1, 0};
  for (int n = 2; n <= 40; ++n) {  // a^40 / 40! < 2^−160
    term = dividedBy(times(term, a), n);
    const DoubleDouble signedTerm = (n / 2) % 2 ? DoubleDouble{-term.hi, -term.lo} : term;
    if (n % 2) {
      sine = plus(sine, signedTerm);
    } else {
      cosine = plus(cosine, signedTerm);
    }
  }
  return {sine.hi, sine.lo, cosine.hi, cosine.lo};
}

constexpr std::array<TableEntry, TABLE_SIZE> TABLE = [] {
  std::array<TableEntry, TABLE_SIZE> table{};
  for (std::size_t i = 0; i < TABLE_SIZE; ++i)
    table[i] = sinCosEntry(static_cast<double>(i) * TABLE_STEP);
  return table;
}();

// The table as the evaluation reads it, row 2i + branch: (Ah, Al, Bh, Bl) =
// (sin, cos) for the sine branch and (cos, −sin) for the cosine branch, so
// that the branch, as often one as the other, picks a row and not a path.
struct BranchRow {
  double ah, al, bh, bl;
  DoubleDouble bhHalves;  // split(bh), for the product with th
};

constexpr std::array<BranchRow, 2 * TABLE_SIZE> BRANCH_ROWS = [] {
  std::array<BranchRow, 2 * TABLE_SIZE> rows{};
  for (std::size_t i = 0; i < TABLE_SIZE; ++i) {
    const TableEntry& e = TABLE[i];
    rows[2 * i] = {e.sinHi, e.sinLo, e.cosHi, e.cosLo, split(e.cosHi)};
    rows[2 * i + 1] = {e.cosHi, e.cosLo, -e.sinHi, -e.sinLo, split(-e.sinHi)};
  }
  return rows;
}();

// ---- Section 1: the reduction and its bounds.

constexpr double ROUNDING_SHIFT = 0x1.8p52;
constexpr double MAX_QUADRANT = MAX_FAST_ARGUMENT * TWO_OVER_PI * (1 + 4 * U) + 1;
static_assert(MAX_QUADRANT < 0x1p34);
static_assert(rounding_error::significantBits(HALF_PI_P1) <= 53 - 34 &&
                  rounding_error::significantBits(HALF_PI_P2) <= 53 - 34 &&
                  rounding_error::significantBits(HALF_PI_P3) <= 53 - 34 &&
                  rounding_error::significantBits(HALF_PI_P4) <= 53 - 34,
              "k·P1 to k·P4 must be exact");
// The steps of the exact subtractions: k·P1 is a multiple of 2^−18, k·P2 of
// 2^−37.
static_assert(HALF_PI_P1 * 0x1p18 ==
              static_cast<double>(static_cast<std::int64_t>(HALF_PI_P1 * 0x1p18)));
static_assert(HALF_PI_P2 * 0x1p37 ==
              static_cast<double>(static_cast<std::int64_t>(HALF_PI_P2 * 0x1p37)));

// |x − k·π/2| stays below R_MAX: π/4, and π/2 times the rounding of
// fl(x·2/π), |TWO_OVER_PI − 2/π| ≤ 2^−54 plus u of the product.
constexpr double R_MAX = 0.7855;
constexpr double QUARTER_PI_UP = 0.78539816339744834;  // ≥ π/4
constexpr double HALF_PI_UP = 1.5707963267948967;      // ≥ π/2
static_assert(QUARTER_PI_UP + HALF_PI_UP * MAX_FAST_ARGUMENT * (0x1p-54 + U * TWO_OVER_PI) +
                  0x1p-60 <
              R_MAX * (1 - 4 * U));
static_assert(R_MAX / TABLE_STEP + 0.5 < TABLE_SIZE, "the table covers every |rh|");

// The bound's own arithmetic rounds; every constant below is multiplied by
// this, which covers that many times over.
constexpr double BOUND_MARGIN = 1 + 0x1p-40;

constexpr double REDUCTION_RELATIVE = U * U * (2 + U) * (2 + U) * (1 + 4 * U) * BOUND_MARGIN;
constexpr double QUADRANT_ERROR =
    (U * U * (2 + U) * ((2 + U) * (U * HALF_PI_P4 + HALF_PI_P5) * (1 + 5 * U) + HALF_PI_P4) +
     U * (2 + U) * HALF_PI_P5 + HALF_PI_RESIDUAL) *
    BOUND_MARGIN;
static_assert(HALF_PI_P4 > 0 && HALF_PI_P5 > 0);

struct Reduction {
  DoubleDouble r;  // x − k·π/2 within REDUCTION_RELATIVE·|r.hi| + k·QUADRANT_ERROR
  double k;
  unsigned quadrant;  // k mod 4
};

// 0 ≤ x ≤ MAX_FAST_ARGUMENT.
Reduction reduce(double x) {
  const double shifted = x * TWO_OVER_PI + ROUNDING_SHIFT;
  const double k = shifted - ROUNDING_SHIFT;
  const double r2 = (x - k * HALF_PI_P1) - k * HALF_PI_P2;  // exact
  const DoubleDouble s1 = twoSum(r2, -(k * HALF_PI_P3));
  const DoubleDouble s2 = twoSum(s1.hi, -(k * HALF_PI_P4));
  const double tail = (s1.lo + s2.lo) - k * HALF_PI_P5;
  return {twoSum(s2.hi, tail), k, static_cast<unsigned>(std::bit_cast<std::uint64_t>(shifted) & 3)};
}

// ---- Section 2: the evaluation and its bound.

// cos t − 1 ≈ t²·(C2 + t²·(C4 + t²·C6)), sin t − t ≈ t³·(S3 + t²·(S5 + t²·S7)):
// Taylor's coefficients, rounded.
constexpr std::array<double, 3> COS_TAIL = {-0.5, 1.0 / 24, -1.0 / 720};
constexpr std::array<double, 3> SIN_TAIL = {-1.0 / 6, 1.0 / 120, -1.0 / 5040};
constexpr double TH_MAX = TABLE_STEP / 2;  // |th|

// Truncation and the coefficients' rounding: for cos th − 1 absolutely, for
// sin th − th per unit of |th|.
constexpr double COS_TAIL_ERROR =
    TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX / 40320 +
    U * (TH_MAX * TH_MAX * TH_MAX * TH_MAX / 24 +
         TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX / 720);
constexpr double SIN_TAIL_ERROR =
    TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX / 362880 +
    U * (TH_MAX * TH_MAX / 6 + TH_MAX * TH_MAX * TH_MAX * TH_MAX / 120 +
         TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX * TH_MAX / 5040);

// Lower bounds of sin y / y and cos y for 0 ≤ y ≤ R_MAX (the series cut
// after a negative term), and an upper bound of sin a for the table's a.
constexpr double SINC_DOWN = (1 - R_MAX * R_MAX / 6) * (1 - 4 * U);
constexpr double COS_DOWN = (1 - R_MAX * R_MAX / 2 + R_MAX * R_MAX * R_MAX * R_MAX / 24 -
                             R_MAX * R_MAX * R_MAX * R_MAX * R_MAX * R_MAX / 720) *
                            (1 - 8 * U);
constexpr double TABLE_SIN_UP = 0.7072;
constexpr double TABLE_LAST = (TABLE_SIZE - 1) * TABLE_STEP;
static_assert(TABLE_LAST - TABLE_LAST * TABLE_LAST * TABLE_LAST / 6 +
                  TABLE_LAST * TABLE_LAST * TABLE_LAST * TABLE_LAST * TABLE_LAST / 120 <
              TABLE_SIN_UP * (1 - 8 * U));
static_assert(SINC_DOWN > 0.897 && COS_DOWN > 0.707);

// What one branch's quantities can be against F, the exact value computed:
// |A| ≤ a·F, |A| ≤ aAbsolute, |B| ≤ b, |th| ≤ th·F, |tl| ≤ tl·F, v ≤ v·F.
struct Branch {
  double a, aAbsolute, b, th, tl, v;
};

// Sine branch: F = sin|ρ| ≥ SINC_DOWN·|ρ| and |ρ| ≥ (1 − u)·v; |th| ≤ v; for
// i ≥ 1, v ≥ a − 2^−10 ≥ a/2, so |A| = sin a ≤ a ≤ 2v (A = 0 for i = 0).
constexpr double V_PER_F = 1 / ((1 - U) * SINC_DOWN) * (1 + 2 * U);
constexpr Branch SINE_BRANCH = {2 * V_PER_F, TABLE_SIN_UP, 1, V_PER_F, U* V_PER_F, V_PER_F};
// Cosine branch: F = cos|ρ| ≥ COS_DOWN, |A| = cos a ≤ 1, |B| = sin a.
constexpr double PER_F = 1 / COS_DOWN * (1 + 2 * U);
constexpr Branch COSINE_BRANCH = {PER_F,           1,           TABLE_SIN_UP, TH_MAX* PER_F,
                                  U* R_MAX* PER_F, R_MAX* PER_F};

// |F − V| / F for a branch, as the header of this file lists the terms.
constexpr double evaluationError(const Branch& branch, double* wMagnitude = nullptr) {
  const double tau = TABLE_ERROR;
  const double highError = tau + U * (1 + tau) * (1 + U);  // |A − Ah| / |A|, |B − Bh| / |B|
  const double aHigh = branch.a * (1 + tau) * (1 + U);     // bounds on |Ah|, |Bh| and so on
  const double aAbsoluteHigh = branch.aAbsolute * (1 + tau) * (1 + U);
  const double bHigh = branch.b * (1 + tau) * (1 + U);
  const double th = branch.th, tl = branch.tl;

  const double table = tau * (branch.a + branch.b * (th + tl)) + U * bHigh * tl;
  const double coupling = branch.a * tl * (TH_MAX * TH_MAX * TH_MAX / 6 + tl / 2) +
                          branch.b * tl * (TH_MAX * TH_MAX / 2 + (TH_MAX + tl) * tl / 2) +
                          highError * branch.a * TH_MAX * tl;

  // fl(Ah·c2) + fl(Bh·s3) against A·(cos th − 1) + B·(sin th − th).
  const ErrorBound z = roundedProduct({TH_MAX, 0}, {TH_MAX, 0});
  ErrorBound cosTail = roundedProduct(z, hornerBound(COS_TAIL, z));
  cosTail.error += COS_TAIL_ERROR;
  ErrorBound sinTail = roundedProduct(roundedProduct({th, 0}, z), hornerBound(SIN_TAIL, z));
  sinTail.error += th * SIN_TAIL_ERROR;
  const ErrorBound corrections =
      roundedSum(roundedProduct({branch.a, highError * branch.a}, cosTail),
                 roundedProduct({branch.b, highError * branch.b}, sinTail));

  // The small terms, exact as written with the table's parts.
  const ErrorBound linear = roundedSum(
      roundedSum(roundedProduct({bHigh, 0}, {tl, 0}), roundedProduct({U * bHigh, 0}, {th, 0})),
      roundedProduct({aAbsoluteHigh, 0}, roundedProduct({TH_MAX, 0}, {tl, 0})));
  const double productHigh = (1 + U) * bHigh * th;         // |ph|
  const double sumHigh = (1 + U) * (aHigh + productHigh);  // |sh|
  const ErrorBound small = roundedSum(
      roundedSum(roundedSum(linear, {U * aHigh, 0}), {U * productHigh, 0}), {U * sumHigh, 0});
  const ErrorBound w = roundedSum(corrections, small);
  if (wMagnitude != nullptr) *wMagnitude = w.magnitude + w.error;

  return table + coupling + w.error + REDUCTION_RELATIVE * branch.v;
}

constexpr double RELATIVE_ERROR =
    rounding_error::max(evaluationError(SINE_BRANCH), evaluationError(COSINE_BRANCH)) *
    BOUND_MARGIN;
static_assert(RELATIVE_ERROR < 0x1p-69);

// |w| ≤ F/4 and |V − F| ≤ RELATIVE_ERROR·F make |sh| = |V − w| > F/2 > |w|,
// so Fast2Sum(sh, w) is exact.
constexpr double largestW(const Branch& branch) {
  double magnitude = 0;
  evaluationError(branch, &magnitude);
  return magnitude;
}
static_assert(largestW(SINE_BRANCH) < 0.25 && largestW(COSINE_BRANCH) < 0.25);

// F for |ρ| = v + vl (v ≥ 0, |vl| ≤ u·v ≤ R_MAX): sin|ρ| or cos|ρ| as hi + lo.
DoubleDouble evaluate(double v, double vl, unsigned cosineBranch) {
  const double index = (v * (1 / TABLE_STEP) + ROUNDING_SHIFT) - ROUNDING_SHIFT;
  const double th = v - index * TABLE_STEP;  // exact
  const double tl = vl;
  const BranchRow& row = BRANCH_ROWS[2 * static_cast<std::size_t>(index) + cosineBranch];
  const double z = th * th;
  const double cosTail = z * ((z * COS_TAIL[2] + COS_TAIL[1]) * z + COS_TAIL[0]);
  const double sinTail = (th * z) * ((z * SIN_TAIL[2] + SIN_TAIL[1]) * z + SIN_TAIL[0]);
  const DoubleDouble p = twoProduct(row.bh, row.bhHalves, th);
  const DoubleDouble s = fastTwoSum(row.ah, p.hi);
  const double linear = (row.bh * tl + row.bl * th) - row.ah * (th * tl);
  const double small = ((linear + row.al) + p.lo) + s.lo;
  const double corrections = row.ah * cosTail + row.bh * sinTail;
  return {s.hi, corrections + small};
}

// ---- Section 3: the decision.

// Its three roundings down are made up for by BOUND_MARGIN, once more.
double errorBound(double k, double value) {
  constexpr double PER_QUADRANT = QUADRANT_ERROR * BOUND_MARGIN;
  constexpr double RELATIVE = RELATIVE_ERROR * BOUND_MARGIN;
  return k * PER_QUADRANT + RELATIVE * std::fabs(value);
}

// fl(hi + lo) when every number within errorBound(k, ·) of hi + lo rounds to
// it; hi + lo ≥ 0.
std::optional<double> settledRounding(DoubleDouble value, double k) {
  const DoubleDouble sum = fastTwoSum(value.hi, value.lo);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(sum.hi);
  const std::uint64_t exponent = bits >> 52;  // with the sign, which must be 0
  if (exponent < 55 || exponent > 2046) return std::nullopt;
  const std::uint64_t powerOfTwo = (bits & ((std::uint64_t{1} << 52) - 1)) == 0 ? 1 : 0;
  const double halfGap = std::bit_cast<double>((exponent - 53 - powerOfTwo) << 52);
  if (std::fabs(sum.lo) + errorBound(k, sum.hi) < halfGap) return sum.hi;
  return std::nullopt;
}

// ---- MPFR, for what the fast path leaves open.

std::atomic<std::uint64_t> fallbacks{0};

// MPFR keeps caches (π, among others) per thread; they are freed when the
// thread ends, so that no thread leaves memory behind.
struct ThreadCaches {
  ThreadCaches() = default;
  ThreadCaches(const ThreadCaches&) = delete;
  ThreadCaches& operator=(const ThreadCaches&) = delete;
  ~ThreadCaches() { mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE); }
};

void holdThreadCaches() { thread_local const ThreadCaches caches; }

double mpfrSineOrCosine(double x, bool cosine) {
  fallbacks.fetch_add(1, std::memory_order_relaxed);
  holdThreadCaches();
  mpfr_t value;
  mpfr_init2(value, 53);
  mpfr_set_d(value, x, MPFR_RNDN);  // exact
  if (cosine) {
    mpfr_cos(value, value, MPFR_RNDN);
  } else {
    mpfr_sin(value, value, MPFR_RNDN);
  }
  // Exact: 53 bits, and never below the normal range for |x| ≥ 2^−27.
  const double result = mpfr_get_d(value, MPFR_RNDN);
  mpfr_clear(value);
  return result;
}

// Below this, sin x rounds to x and cos x to 1: x²/6 and x²/2 are less than
// half the gap below x (or below 1), relatively.
constexpr double TINY_ARGUMENT = 0x1p-27;

constexpr std::uint64_t SIGN_BIT = std::uint64_t{1} << 63;

double withSignFlipped(double value, std::uint64_t flip) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) ^ flip);
}

double sineOrCosine(double x, bool cosine) {
  const double magnitude = std::fabs(x);
  if (!(magnitude <= MAX_FAST_ARGUMENT)) {
    if (std::isnan(x) || std::isinf(x)) return x - x;  // NaN
    return mpfrSineOrCosine(x, cosine);
  }
  if (magnitude < TINY_ARGUMENT) return cosine ? 1.0 : x;

  const Reduction reduction = reduce(magnitude);
  const unsigned quadrant = reduction.quadrant + (cosine ? 1 : 0);  // cos x = sin(x + π/2)
  const unsigned cosineBranch = quadrant & 1;
  // |ρ| = v + vl; the sine branch takes the sign of ρ.
  const std::uint64_t rhSign = std::bit_cast<std::uint64_t>(reduction.r.hi) & SIGN_BIT;
  const double v = std::fabs(reduction.r.hi);
  const double vl = withSignFlipped(reduction.r.lo, rhSign);
  const std::optional<double> settled = settledRounding(evaluate(v, vl, cosineBranch), reduction.k);
  if (!settled) return mpfrSineOrCosine(x, cosine);
  std::uint64_t flip = (quadrant & 2) != 0 ? SIGN_BIT : 0;
  if (cosineBranch == 0) flip ^= rhSign;
  if (!cosine) flip ^= std::bit_cast<std::uint64_t>(x) & SIGN_BIT;  // sin is odd
  return withSignFlipped(*settled, flip);
}

}  // namespace

double correctlyRoundedSin(double x) { return sineOrCosine(x, false); }

double correctlyRoundedCos(double x) { return sineOrCosine(x, true); }

// base^exponent as exp(exponent·ln base), the fast way for the powers of
// the sound's shape (many exponents of one base): ln base kept per thread,
// to POW_PRECISION + 16 bits, for the last base; t = exponent·ln base and
// exp t each rounded to POW_PRECISION bits. Then |t − exponent·ln base| ≤
// |t|·2^−P·(1 + 2^−15), so exp t is within a factor exp(±that) of the
// exact power, and the result within 2^−P·(1 + 1.001·|t|) of it, relatively:
// less than 2^(EXP(result) − err) with err = P − max(EXP(t), 0) − 3. The
// double is the one MPFR's mpfr_can_round says every number that near
// rounds to, the exact power included; nullopt where it cannot say (a power
// very near the middle between two doubles, or exactly on it), for bases
// and exponents with cases of their own, and for results outside the
// double's normal range, which the plain way rounds as they need.
constexpr mpfr_prec_t POW_PRECISION = 96;

struct PowWork {
  mpfr_t logarithm, product, power;
  double base = std::numeric_limits<double>::quiet_NaN();
  PowWork() {
    mpfr_init2(logarithm, POW_PRECISION + 16);
    mpfr_inits2(POW_PRECISION, product, power, static_cast<mpfr_ptr>(nullptr));
  }
  ~PowWork() { mpfr_clears(logarithm, product, power, static_cast<mpfr_ptr>(nullptr)); }
  PowWork(const PowWork&) = delete;
  PowWork& operator=(const PowWork&) = delete;
};

std::optional<double> fastPow(double base, double exponent) {
  if (!(base > 0) || base == 1 || !std::isfinite(base) || !std::isfinite(exponent) || exponent == 0)
    return std::nullopt;
  holdThreadCaches();
  thread_local PowWork work;
  if (work.base != base) {
    mpfr_set_d(work.power, base, MPFR_RNDN);  // exact
    mpfr_log(work.logarithm, work.power, MPFR_RNDN);
    work.base = base;
  }
  mpfr_mul_d(work.product, work.logarithm, exponent, MPFR_RNDN);
  const mpfr_exp_t size = mpfr_get_exp(work.product);  // |t| < 2^size
  if (size > 11) return std::nullopt;                  // |t| ≥ 2048: far outside the range
  mpfr_exp(work.power, work.product, MPFR_RNDN);
  const mpfr_exp_t err = POW_PRECISION - std::max<mpfr_exp_t>(size, 0) - 3;
  if (mpfr_can_round(work.power, err, MPFR_RNDN, MPFR_RNDZ, 53 + 1) == 0) return std::nullopt;
  const double value = mpfr_get_d(work.power, MPFR_RNDN);
  if (!(std::fabs(value) >= std::numeric_limits<double>::min()) || std::isinf(value))
    return std::nullopt;
  return value;
}

double correctlyRoundedPow(double base, double exponent) {
  if (const std::optional<double> fast = fastPow(base, exponent)) return *fast;
  holdThreadCaches();
  mpfr_t b, e, result;
  mpfr_inits2(53, b, e, result, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(b, base, MPFR_RNDN);  // exact
  mpfr_set_d(e, exponent, MPFR_RNDN);
  // A double's exponent range, so that a result in the subnormal range is
  // rounded once, to the precision it has there (MPFR's manual's recipe). The
  // range is MPFR's per thread; it is put back at once.
  const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  const int inexact = mpfr_pow(result, b, e, MPFR_RNDN);
  mpfr_subnormalize(result, inexact, MPFR_RNDN);
  const double value = mpfr_get_d(result, MPFR_RNDN);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  mpfr_clears(b, e, result, static_cast<mpfr_ptr>(nullptr));
  return value;
}

std::uint64_t correctSineFallbacks() { return fallbacks.load(std::memory_order_relaxed); }

namespace correct_sine {

TableEntry tableEntry(std::size_t i) { return TABLE[i]; }

double fastPathErrorBound(double x, double value) {
  const double k = (std::fabs(x) * TWO_OVER_PI + ROUNDING_SHIFT) - ROUNDING_SHIFT;
  return errorBound(k, value);
}

}  // namespace correct_sine
