// The transforms of the view's fast paths: phases kept to full precision,
// a power-of-two FFT, and the chirp-z (Bluestein) transform built on it.
//
// Every twiddle and chirp is e^(−iθ) from the correctly rounded sine and
// cosine (synthesis/correct_sine.h), with θ reduced modulo 2π as a
// double-double from an exact product or fraction, so that a phase such as
// Δ m² / 2 for m near 2^17 keeps every bit a double gives it; the values
// are the same on every machine and every thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// A phase in radians as the unevaluated sum hi + lo, |lo| ≤ ulp(hi).
struct Phase {
  double hi = 0.0;
  double lo = 0.0;
};

// e^(−iθ) as its real and imaginary parts.
struct Turn {
  double re = 1.0;
  double im = 0.0;
};

// a × b modulo 2π, in [−π, π], to within about 2^−104 × max(|a b|, 1)
// (a b is taken exactly, and 2π to 2^−105 of itself).
Phase productPhase(double a, double b);

// 2π n / d modulo 2π, in [−π, π], for 0 < d ≤ 2^52 and any n.
Phase fractionPhase(std::int64_t n, std::int64_t d);

// 2π n / d as a double-double, not reduced (the exact grid's ω − ω_0).
Phase twoPiFraction(std::int64_t n, std::int64_t d);

// a × b as a double-double, exactly.
Phase exactProduct(double a, double b);

// e^(−iθ): cos θ − i sin θ, from the correctly rounded cosine and sine of
// θ.hi, turned by θ.lo to first order.
Turn turnOf(Phase theta);

// An in-place FFT of a power-of-two size on separate real and imaginary
// arrays, X_j = Σ_k x_k e^(−2πi jk / N). The forward transform takes its
// input in order and leaves its output in bit-reversed order; the inverse
// (unscaled, e^(+2πi jk / N)) takes bit-reversed input and leaves it in
// order, so a convolution needs no reordering.
class Fft {
 public:
  // Throws std::bad_alloc.
  explicit Fft(std::size_t size);

  std::size_t size() const { return size_; }
  // Where X_j is in the forward transform's output.
  std::size_t scrambledIndex(std::size_t j) const;

  void forwardScrambled(double* re, double* im) const;
  void inverseScrambled(double* re, double* im) const;

 private:
  std::size_t size_ = 0;
  unsigned bits_ = 0;
  // Stage h's twiddles e^(−πi j / h), j < h, at [h, 2h).
  std::vector<double> twiddleRe_, twiddleIm_;
};

// The chirp-z transform X_y = Σ_{j < inputs} x_j e^(−iΔ y j) for y <
// outputs, as a convolution: Δ y j = (Δ y² + Δ j² − Δ (y − j)²) / 2, so
// X_y = c_y Σ_j (x_j c_j) conj(c_(y − j)) with the chirp c_m = e^(−iΔ m² / 2),
// the convolution by one FFT of the given power-of-two size (at least
// inputs + outputs − 1) each way, the kernel's transform made once.
class ChirpZ {
 public:
  // `chirp(m)` is c_m for 0 ≤ m < max(inputs, outputs). Throws
  // std::bad_alloc.
  ChirpZ(std::size_t inputs, std::size_t outputs, std::size_t size,
         const std::function<Turn(std::size_t)>& chirp);

  std::size_t inputs() const { return pre_.size(); }
  std::size_t outputs() const { return post_.size(); }
  // The doubles of scratch a transform needs.
  std::size_t scratchSize() const { return 2 * fft_.size(); }

  // X_y into outRe, outIm (outputs values) from x (inputs values; `im` may
  // be null for a real x), using `scratch` (scratchSize() doubles).
  void transform(const double* re, const double* im, double* outRe, double* outIm,
                 double* scratch) const;

 private:
  Fft fft_;
  std::vector<Turn> pre_;                    // c_j
  std::vector<Turn> post_;                   // c_y
  std::vector<double> kernelRe_, kernelIm_;  // conj(c_m) transformed, over N
};

// The FFT size with the fewest operations per input for a chirp-z
// transform of `outputs` values over blocks of a `length`-value sum, and the
// block it takes (size − outputs + 1, at most `length`).
struct ChirpZPlan {
  std::size_t size = 0;
  std::size_t block = 0;
  double operations = 0.0;  // for the whole sum, an estimate
};
ChirpZPlan planChirpZ(std::size_t length, std::size_t outputs);

// The operations of one chirp-z transform of `outputs` values at FFT size
// `size`, an estimate.
double chirpZCost(std::size_t size, std::size_t outputs);
