// --exact: picsound's formula inverted. Per column, the amplitudes a_y that
// best explain its samples s_i under picsound's own model, the least-squares
// solution of Σ_i (s_i − Σ_y sin(n ω_y) × a_{y,i})² with n = xS + i + k_y and
// ω_y, k_y picsound's; a_{y,i} = a_y, or with --smooth picsound's ramp
// p_y (1 − r_i) + a_y r_i over the first h = ⌊S / 2⌋ samples (r_i =
// (i + 1) / h) and a_y after. p_y is the column before's amplitude as fitted
// from that column's constant half alone (samples h .. S − 1, which no ramp
// touches; 0 before column 0), so every column is fitted on its own, from
// its own samples and the column before's: the ramp fit is linear in a_y,
// its design sin_y,i × c_i (c_i = r_i in the ramp, 1 after) and its target
// s_i − Σ_y sin_y,i p_y (1 − r_i).
//
// Samples at ±32700 (clipped, or a sum that was not a number) are left out,
// and every other sample s ≠ 0 is moved half a step away from zero first
// (s + ½ sign s), undoing the truncation towards zero. A row whose sine is
// (next to) 0 at every whole n, ω = 0 or half the rate, never sounds: its
// amplitude is 0.
//
// The normal matrices need no sum over the samples. With sin_a sin_b =
// ½ [cos(φ_a − φ_b + i(ω_a − ω_b)) − cos(φ_a + φ_b + i(ω_a + ω_b))], each
// weighted sum Σ_i w_i cos(φ + iδ) is cos φ · C(δ) − sin φ · S(δ), with
// C(δ) = Σ_i w_i cos iδ and S(δ) = Σ_i w_i sin iδ the same in every column:
// the tables of C and S for δ = ω_a ∓ ω_b are made once, and each column
// needs only each row's phase. For the constant fit (w_i = 1), about the
// middle of the fitted samples, S vanishes and C is Dirichlet's kernel
// sin(Mδ / 2) / sin(δ / 2). Each matrix is solved by Cholesky's
// factorisation in doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "soundpic/analysis.h"
#include "soundpic/grid.h"

class ExactFit {
 public:
  // Throws std::bad_alloc.
  explicit ExactFit(const SoundGrid& grid);

  // The column's samples are its window; with --smooth the window starts a
  // column earlier, the column before's samples first.
  ColumnWindows windows() const;

  // A thread's fit, with its own scratch. Throws std::bad_alloc.
  ColumnWork work() const;

  struct Scratch;

 private:
  // The amplitudes of column `column`, top row first, from its window.
  void fit(std::size_t column, std::span<const double> window, std::span<double> out,
           Scratch& scratch) const;
  // The sounding rows' amplitudes of column `column` fitted as constant over
  // its samples first_ .. S − 1, `samples` the column's S samples.
  void constantFit(std::size_t column, std::span<const double> samples,
                   std::span<double> amplitudes, Scratch& scratch) const;
  // The sounding rows' amplitudes of column `column` fitted over all its
  // samples, ramping from `previous`.
  void rampFit(std::size_t column, std::span<const double> samples,
               std::span<const double> previous, std::span<double> amplitudes,
               Scratch& scratch) const;
  // Sounding row a's sine at the `count` sample numbers from `first` on.
  void rowSines(std::size_t a, std::int64_t first, std::size_t count,
                std::span<double> sines) const;

  const SoundGrid& grid_;
  std::size_t first_ = 0;              // the first sample of the constant fit
  std::size_t count_ = 0;              // M, the samples of the constant fit
  std::size_t ramp_ = 0;               // h with --smooth, else 0
  std::vector<std::size_t> sounding_;  // the rows that sound, top first
  // Per sounding row: cos and sin of jω for j < 8, then of 8ω.
  std::vector<double> blockCos_, blockSin_;
  // The constant fit: ½ (D− − D+) and ½ (D− + D+) for each pair.
  std::vector<double> cosines_, sines_;
  // The ramp fit: for each pair, what multiplies cos φ_a cos φ_b,
  // sin φ_a sin φ_b, sin φ_a cos φ_b and cos φ_a sin φ_b, φ each row's phase at
  // the column's first sample.
  std::vector<double> rampCosCos_, rampSinSin_, rampSinCos_, rampCosSin_;
  std::vector<double> ratios_;  // c_i, for i < S
  double weights_ = 0.0;        // Σ c_i²
};
