// --exact: picsound's formula inverted. Per column, the amplitudes a_y that
// best explain its samples s_i under picsound's own model, the least-squares
// solution of Σ_i (s_i − Σ_y sin(n ω_y) × a_y)² with n = xS + i + k_y and
// ω_y, k_y picsound's. With --smooth the first ⌊S / 2⌋ samples of a column
// ramp from the column before's amplitudes, so the fit takes the column's
// constant half alone (samples ⌊S / 2⌋ .. S − 1), which no ramp touches:
// every column is fitted on its own.
//
// Samples at ±32700 (clipped, or a sum that was not a number) are left out,
// and every other sample s ≠ 0 is moved half a step away from zero first
// (s + ½ sign s), undoing the truncation towards zero. A row whose sine is
// (next to) 0 at every whole n, ω = 0 or half the rate, never sounds: its
// amplitude is 0.
//
// The normal matrix needs no sum over the samples: with ψ_y the phase of row
// y at the middle of the fitted samples and D(δ) = sin(Mδ / 2) / sin(δ / 2)
// (M where δ = 0), Σ_i sin(θ_a + iω_a) sin(θ_b + iω_b) =
// ½ (D(ω_a − ω_b) − D(ω_a + ω_b)) cos ψ_a cos ψ_b
// + ½ (D(ω_a − ω_b) + D(ω_a + ω_b)) sin ψ_a sin ψ_b: the two tables of D are
// the same in every column, and each column needs only each row's ψ. It is
// solved by Cholesky's factorisation in doubles.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "soundpic/analysis.h"
#include "soundpic/grid.h"

class ExactFit {
 public:
  // Throws std::bad_alloc.
  explicit ExactFit(const SoundGrid& grid);

  // The column's samples are its window.
  ColumnWindows windows() const;

  // A thread's fit, with its own scratch. Throws std::bad_alloc.
  ColumnWork work() const;

  // The amplitudes of column `column` from its S samples, top row first.
  struct Scratch;
  void fit(std::size_t column, std::span<const double> samples, std::span<double> out,
           Scratch& scratch) const;

 private:
  const SoundGrid& grid_;
  std::size_t first_ = 0;              // the first sample of the column fitted
  std::size_t count_ = 0;              // M, the samples fitted
  std::vector<std::size_t> sounding_;  // the rows that sound, top first
  // ½ (D− − D+) and ½ (D− + D+) for each pair of sounding rows.
  std::vector<double> cosines_, sines_;
};
