// The view: what a listener's spectrogram shows, on picsound's grid. For
// column x and row y, m = (2 / Σ w_k) × |Σ_k w_k s[t + k] e^(−i ω_y (t + k))|
// over a Hann window of L = 2S samples, w_k = sin²(π (k + ½) / L), from
// t = xS − ⌊S / 2⌋; a steady sine of amplitude a at a row's frequency gives
// m ≈ a. The factor e^(−i ω_y t) has modulus 1, so each row's kernel
// w_k e^(−i ω_y k) is the same in every column: it is made once per row (or
// once per column and row, as it is used, when a table of them all would be
// too large), the same numbers either way, so the bytes do not depend on how
// the columns are shared out.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "soundpic/grid.h"

// The most kernel values (rows × window) kept made in advance.
constexpr std::size_t VIEW_TABLE_VALUES = std::size_t{1} << 22;

class ViewMeasure {
 public:
  // Keeps the kernels made in advance when they are at most `tableValues`
  // (rows × window). Throws std::bad_alloc.
  explicit ViewMeasure(const SoundGrid& grid, std::size_t tableValues = VIEW_TABLE_VALUES);

  // The window's length, 2S.
  std::size_t windowLength() const { return window_.size(); }

  // m of every row, top first, into `out` (H values) from the window's
  // samples `samples` (2S of them, 0 where the sound has none).
  void measure(std::span<const double> samples, std::span<double> out) const;

 private:
  std::vector<double> frequencies_;
  std::vector<double> window_;  // w_k
  double scale_ = 0.0;          // 2 / Σ w_k
  bool tabled_ = false;
  std::vector<double> real_, imaginary_;  // H × L when tabled
};
