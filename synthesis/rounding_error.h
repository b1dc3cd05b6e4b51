// Running error analysis of double arithmetic, evaluated at compile time.
//
// The proofs of fast_sine.h and correct_sine.cpp describe each computed
// quantity by an ErrorBound: |exact value| ≤ magnitude, |computed − exact| ≤
// error, for every input within the bounds given. The rules are those of
// round-to-nearest without fused multiply-adds, |fl(z) − z| ≤ u·|z| for
// results in the normal range; a fused multiply-add rounds once where these
// rules count two roundings, so the same bounds hold for it. The bounds are
// themselves computed in doubles; the callers multiply the end result by a
// margin for that.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace rounding_error {

constexpr double U = 0x1p-53;  // unit roundoff of a double

struct ErrorBound {
  double magnitude;
  double error;
};

// fl(a·b).
constexpr ErrorBound roundedProduct(ErrorBound a, ErrorBound b) {
  const double computed = (a.magnitude + a.error) * (b.magnitude + b.error);
  return {a.magnitude * b.magnitude,
          a.error * b.magnitude + a.magnitude * b.error + a.error * b.error + U * computed};
}

// fl(a + b), or fl(a − b): the bound does not depend on the signs.
constexpr ErrorBound roundedSum(ErrorBound a, ErrorBound b) {
  return {a.magnitude + b.magnitude,
          a.error + b.error + U * (a.magnitude + a.error + b.magnitude + b.error)};
}

// Horner's rule over the coefficients from the last, at z: the exact value is
// the polynomial with these (double) coefficients at the exact z.
template <std::size_t N>
constexpr ErrorBound hornerBound(const std::array<double, N>& coefficients, ErrorBound z) {
  const auto magnitude = [](double c) { return c < 0 ? -c : c; };
  ErrorBound value{magnitude(coefficients[N - 1]), 0.0};
  for (std::size_t i = N - 1; i-- > 0;)
    value = roundedSum(roundedProduct(value, z), {magnitude(coefficients[i]), 0.0});
  return value;
}

constexpr double max(double a, double b) { return a < b ? b : a; }

// The number of significant bits of a nonzero normal double.
constexpr int significantBits(double value) {
  const std::uint64_t mantissa =
      (std::bit_cast<std::uint64_t>(value) & ((std::uint64_t{1} << 52) - 1)) |
      (std::uint64_t{1} << 52);
  return 53 - std::countr_zero(mantissa);
}

}  // namespace rounding_error
