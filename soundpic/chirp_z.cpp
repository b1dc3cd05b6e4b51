/*
 * Computes phases as double-doubles, turns them into unit complex factors, and uses those as FFT
 * twiddles and chirps. ChirpZ transforms its kernel once when built; each transform then
 * multiplies by the chirp, runs the forward FFT, multiplies by the kernel, runs the inverse and
 * multiplies by the chirp again. The error terms of the helpers below hold only if the compiler
 * keeps the floating-point operations as written, without reordering them.
 */
#include "soundpic/chirp_z.h"

#include <bit>
#include <cmath>
#include <cstdlib>

#include "synthesis/correct_sine.h"
#include "synthesis/sound_shape.h"

namespace {

// 2π = TWO_PI + TWO_PI_LOW to 2^−105: TWO_PI is the double nearest 2π, and
// TWO_PI_LOW the double nearest what is left (the tests derive it again from
// the correctly rounded sine's parts of π/2).
constexpr double TWO_PI_LOW = 0x1.1a62633145c07p-52;

// s + e = a + b exactly.
Phase twoSum(double a, double b) {
  // Works whichever of a and b is larger; bb is the part of b that reached s, and the two
  // differences recover what rounding lost.
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's split of a into 26-bit halves.
void split(double a, double& high, double& low) {
  // The multiplication overflows for a close to the largest double, so operands must stay well
  // below that.
  const double c = 134217729.0 * a;  // 2^27 + 1
  high = c - (c - a);
  low = a - high;
}

// hi + lo, normalised so that hi is the rounding of the sum.
Phase normalised(double hi, double lo) {
  // Unlike twoSum this needs |hi| at least |lo|, or the error it recovers may be wrong.
  const double s = hi + lo;
  return {s, lo - (s - hi)};
}

// p + e (|e| far below |p|) modulo 2π, in [−π, π].
Phase reduced(double p, double e) {
  // The nearest whole number of turns: p = 7 gives 1 and leaves about 0.717.
  const double turns = std::nearbyint(p / TWO_PI);
  if (turns == 0.0) return normalised(p, e);
  const Phase whole = exactProduct(turns, TWO_PI);
  const Phase low = exactProduct(turns, TWO_PI_LOW);
  // p and turns × TWO_PI are within a factor of 2: their difference is exact.
  const double r = p - whole.hi;
  // Small corrections are summed apart from r, so that they are not rounded away against it before
  // twoSum joins them.
  const double rest = ((e - whole.lo) - low.hi) - low.lo;
  const Phase sum = twoSum(r, rest);
  return normalised(sum.hi, sum.lo);
}

// 2π r / d for |r| ≤ d, as a double-double.
Phase twoPiTimesFraction(std::int64_t r, std::int64_t d) {
  const auto numerator = static_cast<double>(r);
  const auto denominator = static_cast<double>(d);
  const double high = numerator / denominator;
  const Phase back = exactProduct(high, denominator);
  // The remainder of the division, divided again, gives the part of the quotient that high could
  // not hold.
  const double low = ((numerator - back.hi) - back.lo) / denominator;
  const Phase theta = exactProduct(high, TWO_PI);
  return normalised(theta.hi, theta.lo + (high * TWO_PI_LOW + low * TWO_PI));
}

}  // namespace

Phase exactProduct(double a, double b) {
  double ah = 0.0;
  double al = 0.0;
  double bh = 0.0;
  double bl = 0.0;
  split(a, ah, al);
  split(b, bh, bl);
  const double p = a * b;
  // Adds the partial products from the largest down, after taking p away, which leaves the
  // rounding error of a * b.
  return {p, (((ah * bh - p) + ah * bl) + al * bh) + al * bl};
}

Phase productPhase(double a, double b) {
  const Phase p = exactProduct(a, b);
  return reduced(p.hi, p.lo);
}

Phase fractionPhase(std::int64_t n, std::int64_t d) {
  std::int64_t r = n % d;
  // The remainder takes the sign of n, so it is first brought into [0, d) and then to the nearer
  // side of zero: for d = 8, n = -1 goes to 7 and back to -1, and n = 5 becomes -3.
  if (r < 0) r += d;
  if (2 * r > d) r -= d;
  return twoPiTimesFraction(r, d);
}

Phase twoPiFraction(std::int64_t n, std::int64_t d) {
  // Whole turns are split off so that the fraction passed on stays below one turn: 19 / 8 is 2
  // turns and 3 / 8.
  const std::int64_t whole = n / d;
  const Phase part = twoPiTimesFraction(n - whole * d, d);
  const Phase turns = exactProduct(static_cast<double>(whole), TWO_PI);
  const Phase sum = twoSum(turns.hi, part.hi);
  return normalised(sum.hi,
                    sum.lo + ((turns.lo + part.lo) + static_cast<double>(whole) * TWO_PI_LOW));
}

Turn turnOf(Phase theta) {
  // With lo tiny, cos(hi + lo) is c - lo * s and sin(hi + lo) is s + lo * c; the sine is negated
  // for e^(−iθ).
  const double c = correctlyRoundedCos(theta.hi);
  const double s = correctlyRoundedSin(theta.hi);
  return {c - theta.lo * s, -(s + theta.lo * c)};
}

// The size must be a power of two, as bits_ is its logarithm only then. For size 8 the stages fill
// slot 1, slots 2 to 3 and slots 4 to 7; slot 0 is not used.
Fft::Fft(std::size_t size) : size_(size), bits_(static_cast<unsigned>(std::countr_zero(size))) {
  twiddleRe_.resize(size);
  twiddleIm_.resize(size);
  for (std::size_t h = 1; h < size; h *= 2)
    for (std::size_t j = 0; j < h; ++j) {
      const Turn w =
          turnOf(fractionPhase(static_cast<std::int64_t>(j), 2 * static_cast<std::int64_t>(h)));
      twiddleRe_[h + j] = w.re;
      twiddleIm_[h + j] = w.im;
    }
}

std::size_t Fft::scrambledIndex(std::size_t j) const {
  std::size_t r = 0;
  // Reverses the bits_ low bits: at size 8, j = 3 (011) is found at 6 (110).
  for (unsigned b = 0; b < bits_; ++b) r |= ((j >> b) & 1) << (bits_ - 1 - b);
  return r;
}

void Fft::forwardScrambled(double* re, double* im) const {
  const std::size_t n = size_;
  // Halves shrink from n / 2, each stage leaving sums in the first half and twiddled differences
  // in the second, which is what scrambles the order.
  for (std::size_t h = n / 2; h >= 2; h /= 2) {
    const double* wr = twiddleRe_.data() + h;
    const double* wi = twiddleIm_.data() + h;
    for (std::size_t s = 0; s < n; s += 2 * h) {
      double* ar = re + s;
      double* ai = im + s;
      double* br = re + s + h;
      double* bi = im + s + h;
      for (std::size_t j = 0; j < h; ++j) {
        const double dr = ar[j] - br[j];
        const double di = ai[j] - bi[j];
        ar[j] = ar[j] + br[j];
        ai[j] = ai[j] + bi[j];
        br[j] = dr * wr[j] - di * wi[j];
        bi[j] = dr * wi[j] + di * wr[j];
      }
    }
  }
  // The stage with h = 1 has the twiddle 1, so it needs no multiplication.
  if (n >= 2)
    for (std::size_t s = 0; s < n; s += 2) {
      const double dr = re[s] - re[s + 1];
      const double di = im[s] - im[s + 1];
      re[s] = re[s] + re[s + 1];
      im[s] = im[s] + im[s + 1];
      re[s + 1] = dr;
      im[s + 1] = di;
    }
}

void Fft::inverseScrambled(double* re, double* im) const {
  const std::size_t n = size_;
  // Undoes the forward stages in the opposite order, starting with h = 1. No stage halves its
  // result, so a forward and inverse pair multiplies the data by n.
  if (n >= 2)
    for (std::size_t s = 0; s < n; s += 2) {
      const double tr = re[s + 1];
      const double ti = im[s + 1];
      re[s + 1] = re[s] - tr;
      im[s + 1] = im[s] - ti;
      re[s] = re[s] + tr;
      im[s] = im[s] + ti;
    }
  for (std::size_t h = 2; h < n; h *= 2) {
    const double* wr = twiddleRe_.data() + h;
    const double* wi = twiddleIm_.data() + h;
    for (std::size_t s = 0; s < n; s += 2 * h) {
      double* ar = re + s;
      double* ai = im + s;
      double* br = re + s + h;
      double* bi = im + s + h;
      for (std::size_t j = 0; j < h; ++j) {
        // The conjugate twiddle.
        const double tr = br[j] * wr[j] + bi[j] * wi[j];
        const double ti = bi[j] * wr[j] - br[j] * wi[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] = ar[j] + tr;
        ai[j] = ai[j] + ti;
      }
    }
  }
}

ChirpZ::ChirpZ(std::size_t inputs, std::size_t outputs, std::size_t size,
               const std::function<Turn(std::size_t)>& chirp)
    : fft_(size), pre_(inputs), post_(outputs), kernelRe_(size, 0.0), kernelIm_(size, 0.0) {
  const std::size_t longest = std::max(inputs, outputs);
  std::vector<Turn> chirps(longest);
  for (std::size_t m = 0; m < longest; ++m) chirps[m] = chirp(m);
  std::copy_n(chirps.begin(), inputs, pre_.begin());
  std::copy_n(chirps.begin(), outputs, post_.begin());
  // conj(c_m) at m for 0 ≤ m < outputs and at N − m for 0 < m < inputs:
  // size ≥ inputs + outputs − 1 keeps the two apart.
  const double scale = 1.0 / static_cast<double>(size);
  // The scale makes up for the unscaled inverse. With 3 inputs, 4 outputs and size 8, this fills 0
  // to 3 and the next loop fills 7 and 6, the places of the negative differences y - j.
  for (std::size_t m = 0; m < outputs; ++m) {
    kernelRe_[m] = chirps[m].re * scale;
    kernelIm_[m] = -chirps[m].im * scale;
  }
  for (std::size_t m = 1; m < inputs; ++m) {
    kernelRe_[size - m] = chirps[m].re * scale;
    kernelIm_[size - m] = -chirps[m].im * scale;
  }
  // Left in bit-reversed order, to match the transformed input in transform.
  fft_.forwardScrambled(kernelRe_.data(), kernelIm_.data());
}

// Changes no member, so threads can share one ChirpZ if each brings its own scratch and outputs.
void ChirpZ::transform(const double* re, const double* im, double* outRe, double* outIm,
                       double* scratch) const {
  const std::size_t n = fft_.size();
  double* zr = scratch;
  double* zi = scratch + n;
  const std::size_t inputs = pre_.size();
  if (im)
    for (std::size_t j = 0; j < inputs; ++j) {
      zr[j] = re[j] * pre_[j].re - im[j] * pre_[j].im;
      zi[j] = re[j] * pre_[j].im + im[j] * pre_[j].re;
    }
  else
    for (std::size_t j = 0; j < inputs; ++j) {
      zr[j] = re[j] * pre_[j].re;
      zi[j] = re[j] * pre_[j].im;
    }
  // Clears what an earlier call left in the scratch; without zeros here the circular convolution
  // would mix stray values into the outputs.
  std::fill(zr + inputs, zr + n, 0.0);
  std::fill(zi + inputs, zi + n, 0.0);
  fft_.forwardScrambled(zr, zi);
  const double* kr = kernelRe_.data();
  const double* ki = kernelIm_.data();
  // Both spectra are in the same scrambled order, so they multiply slot by slot.
  for (std::size_t j = 0; j < n; ++j) {
    const double r = zr[j] * kr[j] - zi[j] * ki[j];
    const double i = zr[j] * ki[j] + zi[j] * kr[j];
    zr[j] = r;
    zi[j] = i;
  }
  fft_.inverseScrambled(zr, zi);
  // Only the first outputs slots hold wanted sums; the rest of the circular result is dropped.
  for (std::size_t y = 0; y < post_.size(); ++y) {
    outRe[y] = zr[y] * post_[y].re - zi[y] * post_[y].im;
    outIm[y] = zr[y] * post_[y].im + zi[y] * post_[y].re;
  }
}

double chirpZCost(std::size_t size, std::size_t outputs) {
  // The two FFTs take about 5 n log2 n operations each.
  const double n = static_cast<double>(size);
  return 10.0 * n * std::log2(std::max(n, 2.0)) + 12.0 * n + 8.0 * static_cast<double>(outputs);
}

// Needs a length of at least 1, as block is a divisor. For length 1000 and 256 outputs, size 512
// takes 4 blocks of up to 257 values at 217088 operations, beating 1024 (233472) and 2048
// (251904).
ChirpZPlan planChirpZ(std::size_t length, std::size_t outputs) {
  ChirpZPlan best;
  for (std::size_t size = std::bit_ceil(std::max<std::size_t>(outputs, 1));; size *= 2) {
    const std::size_t block = std::min(size - outputs + 1, length);
    const std::size_t blocks = (length + block - 1) / block;
    const double operations = static_cast<double>(blocks) * chirpZCost(size, outputs);
    if (best.size == 0 || operations < best.operations) best = {size, block, operations};
    // From here one block holds the whole sum, so a larger size could only cost more.
    if (size >= length + outputs) break;
  }
  return best;
}
