#include "soundpic/view.h"

#include <cmath>

#include "synthesis/correct_sine.h"

namespace {

// Every this many steps a kernel's phase is taken from the correctly
// rounded sine and cosine again, so that the rotation's rounding cannot
// gather over a long window.
constexpr std::size_t PHASE_RESTART = 256;
constexpr double PI = TWO_PI / 2.0;

}  // namespace

ViewMeasure::ViewMeasure(const SoundGrid& grid) : frequencies_(grid.frequencies) {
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
  if (height <= VIEW_TABLE_VALUES / length) {
    tabled_ = true;
    real_.resize(height * length);
    imaginary_.resize(height * length);
    for (std::size_t y = 0; y < height; ++y)
      makeKernel(y, std::span(real_).subspan(y * length, length),
                 std::span(imaginary_).subspan(y * length, length));
  }
}

ViewMeasure::Scratch ViewMeasure::scratch() const {
  if (tabled_) return {};
  return {std::vector<double>(window_.size()), std::vector<double>(window_.size())};
}

void ViewMeasure::makeKernel(std::size_t y, std::span<double> real,
                             std::span<double> imaginary) const {
  const double omega = frequencies_[y];
  const double stepCos = correctlyRoundedCos(omega);
  const double stepSin = correctlyRoundedSin(omega);
  double c = 1.0;
  double s = 0.0;
  for (std::size_t k = 0; k < window_.size(); ++k) {
    if (k % PHASE_RESTART == 0) {
      const double phase = static_cast<double>(k) * omega;
      c = correctlyRoundedCos(phase);
      s = correctlyRoundedSin(phase);
    } else {
      const double nextC = c * stepCos - s * stepSin;
      s = s * stepCos + c * stepSin;
      c = nextC;
    }
    real[k] = window_[k] * c;
    imaginary[k] = -(window_[k] * s);
  }
}

void ViewMeasure::measure(std::span<const double> samples, std::span<double> out,
                          Scratch& scratch) const {
  const std::size_t length = window_.size();
  for (std::size_t y = 0; y < out.size(); ++y) {
    const double* real = nullptr;
    const double* imaginary = nullptr;
    if (tabled_) {
      real = real_.data() + y * length;
      imaginary = imaginary_.data() + y * length;
    } else {
      makeKernel(y, scratch.real, scratch.imaginary);
      real = scratch.real.data();
      imaginary = scratch.imaginary.data();
    }
    // Four sums side by side, added in a fixed order: the same numbers on
    // every thread.
    double re[4] = {0.0, 0.0, 0.0, 0.0};
    double im[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t k = 0;
    for (; k + 4 <= length; k += 4)
      for (std::size_t j = 0; j < 4; ++j) {
        re[j] += samples[k + j] * real[k + j];
        im[j] += samples[k + j] * imaginary[k + j];
      }
    for (; k < length; ++k) {
      re[0] += samples[k] * real[k];
      im[0] += samples[k] * imaginary[k];
    }
    const double sumRe = (re[0] + re[1]) + (re[2] + re[3]);
    const double sumIm = (im[0] + im[1]) + (im[2] + im[3]);
    out[y] = scale_ * std::sqrt(sumRe * sumRe + sumIm * sumIm);
  }
}
