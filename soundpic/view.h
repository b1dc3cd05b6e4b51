// The view: what a listener's spectrogram shows, on picsound's grid. For
// column x and row y, m = (2 / Σ w_k) × |Σ_k w_k s[t + k] e^(−i ω_y (t + k))|
// over a Hann window of L = 2S samples, w_k = sin²(π (k + ½) / L), from
// t = xS − ⌊S / 2⌋; a steady sine of amplitude a at a row's frequency gives
// m ≈ a. The factor e^(−i ω_y t) has modulus 1, so what is summed is
// m_y = (2 / Σ w_k) |Σ_k v_k e^(−i ω_y k)| with v_k = w_k s[t + k], in one
// of three ways, the cheapest the grid allows, chosen once per grid:
//
// - Folded, when the rows lie evenly, ω_y = ω_0 + 2π q y / P, for a P ≤ L
//   (found by continued fractions on Δ / 2π to 1e−13; the 44.1 kHz grid up
//   to 22050 Hz has P = 2 (H − 1)): e^(−i 2π q y k / P) depends on k mod P
//   alone, so the window is folded first, u_r = Σ_(k ≡ r mod P) v_k
//   e^(−i ω_0 k), and the P values go through one chirp-z transform: about
//   2 operations per sample, and the transform.
// - Chirp-z, when the rows lie evenly, ω_y = ω_0 + y Δ (the seed grid
//   ω_y = y / H, hertz ranges without --log): the window is cut into blocks
//   of B samples, each block's H sums made by a chirp-z (Bluestein)
//   transform of one FFT each way (chirp_z.h), turned by e^(−i ω_y b) for
//   its start b and added: about 125 operations per sample instead of 4H.
// - Direct, on any other grid (--log), or where H is too small for a
//   transform to pay: from tables of e^(−i ω_y r) for r < B turned per
//   block, 4H operations per sample.
//
// Error bound. The grid's doubles lie on an even grid only to their last
// bits: ω_y = ω̃_y + ε_y with |ε_y| a few units in the last place (rows
// are even when |ε_y| ≤ 2^−46 max |ω|; a fold is taken only when
// L max |ε_y| ≤ 1e−10). Since e^(−i ε_y k) = 1 − i ε_y k + O((ε_y k)²),
// where some ε_y k can pass 1e−16 a second transform, of k v_k, adds the
// first-order term, and what is left, (ε_y k)² / 2, is below 1e−20 in a
// fold (ε_y L ≤ 1e−10) and below 2e−17 in a chirp-z block (ε_y ≤ 2^−46
// max |ω| ≤ 2^−46 π, k < B ≤ 2^17). Every phase (ω_y b, ω_0 k, the chirp
// Δ m² / 2, the twiddles, and the direct sum's tables) is reduced exactly
// as a double-double and each e^(−iθ) taken from the correctly rounded
// sine and cosine, so every path differs from the formula only by the
// rounding of its sums, about 2^−53 log2 N Σ |v_k|. For a sound whose
// energy lies within the rows that is within 1e−12 of the column's largest
// m; the tests (view_test.cpp) hold the fast paths to the direct sum so,
// and the picture byte for byte, and on the speed comparison's window of
// 66150 samples to a sum in long double. A sound whose energy lies outside
// every row (a high band on the seed grid, whose rows end at 1 radian a
// sample) keeps the bound in Σ |v_k| only. The same numbers on every
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "soundpic/chirp_z.h"
#include "soundpic/grid.h"

// The most values (rows × block, rows × blocks) kept made in advance.
constexpr std::size_t VIEW_TABLE_VALUES = std::size_t{1} << 22;
// The longest block.
constexpr std::size_t VIEW_BLOCK = 4096;
// The fold is taken only when no row's phase strays from the even grid by
// more than this over the window.
constexpr double FOLD_PHASE_ERROR = 1e-10;

enum class ViewMethod { Direct, ChirpZ, Folded };

class ViewMeasure {
 public:
  // The fastest method the grid allows. Throws std::bad_alloc.
  explicit ViewMeasure(const SoundGrid& grid);
  // `method` where the grid allows it, else the fastest one it does (for
  // the tests that compare the methods). Throws std::bad_alloc.
  ViewMeasure(const SoundGrid& grid, ViewMethod method);

  ViewMethod method() const { return method_; }
  // The window's length, 2S.
  std::size_t windowLength() const { return window_.size(); }

  // m of every row, top first, into `out` (H values) from the window's
  // samples `samples` (2S of them, 0 where the sound has none); `scratch`
  // is the calling thread's own.
  void measure(std::span<const double> samples, std::span<double> out,
               std::vector<double>& scratch) const;

 private:
  ViewMeasure(const SoundGrid& grid, std::optional<ViewMethod> asked);
  void prepareDirect();
  void prepareChirpZ(double step, const ChirpZPlan& plan, std::vector<double> deviations);
  void prepareFolded(std::int64_t turns, std::int64_t period, std::vector<double> deviations);
  void measureDirect(std::span<const double> samples, std::span<double> out,
                     std::vector<double>& scratch) const;
  void measureChirpZ(std::span<const double> samples, std::span<double> out,
                     std::vector<double>& scratch) const;
  void measureFolded(std::span<const double> samples, std::span<double> out,
                     std::vector<double>& scratch) const;
  // e^(−i ω_y qB) as cos and −sin.
  void blockTurn(std::size_t y, std::size_t q, double& c, double& s) const;

  std::vector<double> frequencies_;
  std::vector<double> window_;  // w_k
  double scale_ = 0.0;          // 2 / Σ w_k
  ViewMethod method_ = ViewMethod::Direct;

  // Direct.
  std::size_t block_ = 0;                  // B, a multiple of 4
  std::size_t blocks_ = 0;                 // ⌈L / B⌉
  std::vector<double> cosines_, sines_;    // cos ω_y r and −sin ω_y r, H × B
  std::vector<double> turnCos_, turnSin_;  // e^(−i ω_y qB), H × blocks, when they fit

  // Chirp-z and folded: ω_y = ω̃_y + ε_y on the even grid ω̃_y.
  std::vector<double> deviations_;  // ε_y
  bool corrected_ = false;          // whether the first-order term is added
  std::vector<Turn> firstTurns_;    // e^(−i ω_0 k), empty when ω_0 = 0
  std::optional<ChirpZ> chirp_;
  std::vector<Turn> startTurns_;  // chirp-z: e^(−i ω_y b) for block b's start, blocks × H
  std::size_t period_ = 0;        // folded: P
};
