// The view: what a listener's spectrogram shows, on picsound's grid. For
// column x and row y, m = (2 / Σ w_k) × |Σ_k w_k s[t + k] e^(−i ω_y (t + k))|
// over a Hann window of L = 2S samples, w_k = sin²(π (k + ½) / L), from
// t = xS − ⌊S / 2⌋; a steady sine of amplitude a at a row's frequency gives
// m ≈ a. The factor e^(−i ω_y t) has modulus 1, so only e^(−i ω_y k) for
// k < L matters, the same in every column: the window is cut into blocks
// of B samples, k = qB + r, and e^(−i ω_y k) = e^(−i ω_y qB) e^(−i ω_y r),
// both from the correctly rounded sine and cosine and made once. A column
// then costs, per row, a sum of products of its weighted samples with the
// row's block and one turn per block; the same numbers on every thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "soundpic/grid.h"

// The most values (rows × block, rows × blocks) kept made in advance.
constexpr std::size_t VIEW_TABLE_VALUES = std::size_t{1} << 22;
// The longest block.
constexpr std::size_t VIEW_BLOCK = 4096;

class ViewMeasure {
 public:
  // Throws std::bad_alloc.
  explicit ViewMeasure(const SoundGrid& grid);

  // The window's length, 2S.
  std::size_t windowLength() const { return window_.size(); }

  // m of every row, top first, into `out` (H values) from the window's
  // samples `samples` (2S of them, 0 where the sound has none); `scratch`
  // is the calling thread's own.
  void measure(std::span<const double> samples, std::span<double> out,
               std::vector<double>& scratch) const;

 private:
  // e^(−i ω_y qB) as cos and −sin.
  void blockTurn(std::size_t y, std::size_t q, double& c, double& s) const;

  std::vector<double> frequencies_;
  std::vector<double> window_;             // w_k
  double scale_ = 0.0;                     // 2 / Σ w_k
  std::size_t block_ = 0;                  // B, a multiple of 4
  std::size_t blocks_ = 0;                 // ⌈L / B⌉
  std::vector<double> cosines_, sines_;    // cos ω_y r and −sin ω_y r, H × B
  std::vector<double> turnCos_, turnSin_;  // e^(−i ω_y qB), H × blocks, when they fit
};
