#include "soundpic/view.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "synthesis/correct_sine.h"

namespace {

constexpr std::size_t LANES = 8;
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
  const std::size_t height = std::max<std::size_t>(frequencies_.size(), 1);
  const std::size_t fits = std::bit_floor(std::max<std::size_t>(VIEW_TABLE_VALUES / height, 1));
  const std::size_t whole = (length + LANES - 1) / LANES * LANES;
  block_ = std::max(LANES, std::min({fits, VIEW_BLOCK, whole}));
  blocks_ = (length + block_ - 1) / block_;
  cosines_.resize(frequencies_.size() * block_);
  sines_.resize(frequencies_.size() * block_);
  for (std::size_t y = 0; y < frequencies_.size(); ++y)
    for (std::size_t r = 0; r < block_; ++r) {
      const double phase = static_cast<double>(r) * frequencies_[y];
      cosines_[y * block_ + r] = correctlyRoundedCos(phase);
      sines_[y * block_ + r] = -correctlyRoundedSin(phase);
    }
  if (frequencies_.size() * blocks_ <= VIEW_TABLE_VALUES) {
    turnCos_.resize(frequencies_.size() * blocks_);
    turnSin_.resize(frequencies_.size() * blocks_);
    for (std::size_t y = 0; y < frequencies_.size(); ++y)
      for (std::size_t q = 0; q < blocks_; ++q) {
        const double phase = static_cast<double>(q * block_) * frequencies_[y];
        turnCos_[y * blocks_ + q] = correctlyRoundedCos(phase);
        turnSin_[y * blocks_ + q] = -correctlyRoundedSin(phase);
      }
  }
}

void ViewMeasure::blockTurn(std::size_t y, std::size_t q, double& c, double& s) const {
  if (!turnCos_.empty()) {
    c = turnCos_[y * blocks_ + q];
    s = turnSin_[y * blocks_ + q];
    return;
  }
  const double phase = static_cast<double>(q * block_) * frequencies_[y];
  c = correctlyRoundedCos(phase);
  s = -correctlyRoundedSin(phase);
}

void ViewMeasure::measure(std::span<const double> samples, std::span<double> out,
                          std::vector<double>& scratch) const {
  const std::size_t length = window_.size();
  // The weighted samples, padded with zeros to whole blocks.
  scratch.assign(blocks_ * block_, 0.0);
  for (std::size_t k = 0; k < length; ++k) scratch[k] = samples[k] * window_[k];
  for (std::size_t y = 0; y < out.size(); ++y) {
    const double* cosines = cosines_.data() + y * block_;
    const double* sines = sines_.data() + y * block_;
    double sumRe = 0.0;
    double sumIm = 0.0;
    for (std::size_t q = 0; q < blocks_; ++q) {
      const double* v = scratch.data() + q * block_;
      // Eight sums side by side, added in a fixed order.
      double re[LANES] = {};
      double im[LANES] = {};
      for (std::size_t r = 0; r < block_; r += LANES)
        for (std::size_t j = 0; j < LANES; ++j) {
          re[j] += v[r + j] * cosines[r + j];
          im[j] += v[r + j] * sines[r + j];
        }
      const double blockRe =
          ((re[0] + re[1]) + (re[2] + re[3])) + ((re[4] + re[5]) + (re[6] + re[7]));
      const double blockIm =
          ((im[0] + im[1]) + (im[2] + im[3])) + ((im[4] + im[5]) + (im[6] + im[7]));
      double c = 0.0;
      double s = 0.0;
      blockTurn(y, q, c, s);
      sumRe += c * blockRe - s * blockIm;
      sumIm += c * blockIm + s * blockRe;
    }
    out[y] = scale_ * std::sqrt(sumRe * sumRe + sumIm * sumIm);
  }
}
