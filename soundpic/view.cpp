#include "soundpic/view.h"

#include <cmath>

#include "synthesis/correct_sine.h"

namespace {

// A row's kernel is made by four rotations side by side, phases k, k + 1,
// k + 2 and k + 3 each turned by 4ω at a time, so that no rotation waits for
// the one before. Every RESTART samples each phase is taken from the
// correctly rounded sine and cosine again, so that the rotations' rounding
// cannot gather over a long window.
constexpr std::size_t LANES = 4;
constexpr std::size_t PHASE_RESTART = 4096;
constexpr double PI = TWO_PI / 2.0;

// The kernel values w_k cos(ω k) and −w_k sin(ω k) of one row, four at a
// time, handed to `take(k, real, imaginary)`; the same numbers whoever asks.
template <typename Take>
void forEachKernelValue(double omega, const std::vector<double>& window, Take take) {
  const std::size_t length = window.size();
  const double stepCos = correctlyRoundedCos(static_cast<double>(LANES) * omega);
  const double stepSin = correctlyRoundedSin(static_cast<double>(LANES) * omega);
  double c[LANES] = {};
  double s[LANES] = {};
  for (std::size_t k = 0; k < length; k += LANES) {
    for (std::size_t j = 0; j < LANES; ++j) {
      if (k % PHASE_RESTART == 0) {
        const double phase = static_cast<double>(k + j) * omega;
        c[j] = correctlyRoundedCos(phase);
        s[j] = correctlyRoundedSin(phase);
      } else {
        const double nextC = c[j] * stepCos - s[j] * stepSin;
        s[j] = s[j] * stepCos + c[j] * stepSin;
        c[j] = nextC;
      }
      if (k + j < length) take(k + j, window[k + j] * c[j], -(window[k + j] * s[j]));
    }
  }
}

}  // namespace

ViewMeasure::ViewMeasure(const SoundGrid& grid, std::size_t tableValues)
    : frequencies_(grid.frequencies) {
  const std::size_t length = 2 * std::size_t{grid.samplesPerColumn};
  window_.resize(length);
  double sum = 0.0;
  for (std::size_t k = 0; k < length; ++k) {
    const double s =
        correctlyRoundedSin(PI * (static_cast<double>(k) + 0.5) / static_cast<double>(length));
    window_[k] = s * s;
    sum += window_[k];
  }
  scale_ = 2.0 / sum;
  const std::size_t height = frequencies_.size();
  if (height <= tableValues / length) {
    tabled_ = true;
    real_.resize(height * length);
    imaginary_.resize(height * length);
    for (std::size_t y = 0; y < height; ++y)
      forEachKernelValue(frequencies_[y], window_, [&](std::size_t k, double re, double im) {
        real_[y * length + k] = re;
        imaginary_[y * length + k] = im;
      });
  }
}

void ViewMeasure::measure(std::span<const double> samples, std::span<double> out) const {
  const std::size_t length = window_.size();
  for (std::size_t y = 0; y < out.size(); ++y) {
    // Four sums side by side, sample k in sum k mod 4, added in a fixed
    // order: the same numbers on every thread, from the table or not.
    double re[LANES] = {};
    double im[LANES] = {};
    if (tabled_) {
      const double* real = real_.data() + y * length;
      const double* imaginary = imaginary_.data() + y * length;
      std::size_t k = 0;
      for (; k + LANES <= length; k += LANES)
        for (std::size_t j = 0; j < LANES; ++j) {
          re[j] += samples[k + j] * real[k + j];
          im[j] += samples[k + j] * imaginary[k + j];
        }
      for (; k < length; ++k) {
        re[k % LANES] += samples[k] * real[k];
        im[k % LANES] += samples[k] * imaginary[k];
      }
    } else {
      forEachKernelValue(frequencies_[y], window_,
                         [&](std::size_t k, double real, double imaginary) {
                           re[k % LANES] += samples[k] * real;
                           im[k % LANES] += samples[k] * imaginary;
                         });
    }
    const double sumRe = (re[0] + re[1]) + (re[2] + re[3]);
    const double sumIm = (im[0] + im[1]) + (im[2] + im[3]);
    out[y] = scale_ * std::sqrt(sumRe * sumRe + sumIm * sumIm);
  }
}
