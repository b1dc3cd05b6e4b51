#include "soundpic/exact_fit.h"

#include <cmath>
#include <memory>

#include "synthesis/correct_sine.h"
#include "synthesis/limits.h"

namespace {

// Below this |sin ω| a row's sine is next to 0 at every whole n.
constexpr double SILENT_SINE = 0x1p-30;
// Every this many samples a row's sine is taken from the correctly rounded
// sine again, so that the rotation's rounding cannot gather.
constexpr std::size_t PHASE_RESTART = 256;
// A pivot below this share of its diagonal entry is a row the others
// already explain: it is given no amplitude of its own.
constexpr double DEPENDENT_PIVOT = 1e-10;
// What each diagonal entry gains per sample fitted: rows the column's
// length cannot tell apart share their amplitude instead of trading
// unbounded ones, while resolved rows, whose entries are about M / 2, move
// by a few parts in 10^6.
constexpr double RIDGE = 1e-6;

double dirichlet(double delta, std::size_t count) {
  if (delta == 0.0) return static_cast<double>(count);
  const double m = static_cast<double>(count);
  return correctlyRoundedSin(m * delta / 2.0) / correctlyRoundedSin(delta / 2.0);
}

}  // namespace

struct ExactFit::Scratch {
  std::vector<double> targets;       // the samples moved half a step, 0 where left out
  std::vector<std::size_t> leftOut;  // the samples left out
  std::vector<double> leftOutSines;  // per sounding row, its sine at each sample left out
  std::vector<double> matrix;        // the normal matrix, then its factor
  std::vector<double> right;         // Σ_i t_i sin_a,i, then the solution
  std::vector<double> phaseCos, phaseSin;
  std::vector<char> dependent;
};

ExactFit::ExactFit(const SoundGrid& grid) : grid_(grid) {
  const std::size_t s = grid.samplesPerColumn;
  first_ = grid.smooth ? rampSamples(s) : 0;
  count_ = s - first_;
  for (std::size_t y = 0; y < grid.frequencies.size(); ++y)
    if (std::abs(correctlyRoundedSin(grid.frequencies[y])) >= SILENT_SINE) sounding_.push_back(y);
  const std::size_t n = sounding_.size();
  cosines_.resize(n * n);
  sines_.resize(n * n);
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b <= a; ++b) {
      const double wa = grid.frequencies[sounding_[a]];
      const double wb = grid.frequencies[sounding_[b]];
      const double minus = dirichlet(wa - wb, count_);
      const double plus = dirichlet(wa + wb, count_);
      cosines_[a * n + b] = cosines_[b * n + a] = 0.5 * (minus - plus);
      sines_[a * n + b] = sines_[b * n + a] = 0.5 * (minus + plus);
    }
}

ColumnWindows ExactFit::windows() const {
  return {grid_.samplesPerColumn, 0, grid_.samplesPerColumn, grid_.height};
}

ColumnWork ExactFit::work() const {
  auto scratch = std::make_shared<Scratch>();
  const std::size_t n = sounding_.size();
  scratch->targets.resize(count_);
  scratch->matrix.resize(n * n);
  scratch->right.resize(n);
  scratch->phaseCos.resize(n);
  scratch->phaseSin.resize(n);
  scratch->dependent.resize(n);
  return [this, scratch](std::size_t column, std::span<const double> samples,
                         std::span<double> out) { fit(column, samples, out, *scratch); };
}

void ExactFit::fit(std::size_t column, std::span<const double> samples, std::span<double> out,
                   Scratch& scratch) const {
  const std::size_t n = sounding_.size();
  const std::size_t m = count_;
  std::fill(out.begin(), out.end(), 0.0);
  if (n == 0 || m == 0) return;

  scratch.leftOut.clear();
  for (std::size_t i = 0; i < m; ++i) {
    const double s = samples[first_ + i];
    if (std::abs(s) >= CLIP_LIMIT || std::isnan(s)) {
      scratch.targets[i] = 0.0;
      scratch.leftOut.push_back(i);
    } else {
      scratch.targets[i] = s == 0.0 ? 0.0 : s + (s > 0.0 ? 0.5 : -0.5);
    }
  }
  const std::size_t left = scratch.leftOut.size();
  scratch.leftOutSines.resize(n * left);

  // Each row's phase at the middle of the samples fitted, and Σ t_i sin.
  const auto start = static_cast<std::int64_t>(column) * grid_.samplesPerColumn +
                     static_cast<std::int64_t>(first_);
  for (std::size_t a = 0; a < n; ++a) {
    const std::size_t y = sounding_[a];
    const double omega = grid_.frequencies[y];
    const std::int64_t n0 = start + grid_.offsets[y];
    const double middle = (static_cast<double>(n0) + static_cast<double>(m - 1) / 2.0) * omega;
    scratch.phaseCos[a] = correctlyRoundedCos(middle);
    scratch.phaseSin[a] = correctlyRoundedSin(middle);
    const double stepCos = correctlyRoundedCos(omega);
    const double stepSin = correctlyRoundedSin(omega);
    double c = 1.0;
    double s = 0.0;
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t next = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (i % PHASE_RESTART == 0) {
        const double phase = static_cast<double>(n0 + static_cast<std::int64_t>(i)) * omega;
        c = correctlyRoundedCos(phase);
        s = correctlyRoundedSin(phase);
      } else {
        const double nextS = s * stepCos + c * stepSin;
        c = c * stepCos - s * stepSin;
        s = nextS;
      }
      sum[i % 4] += scratch.targets[i] * s;
      if (next < left && scratch.leftOut[next] == i) scratch.leftOutSines[a * left + next++] = s;
    }
    scratch.right[a] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
  }

  // The normal matrix's lower half, less what the samples left out gave.
  double* g = scratch.matrix.data();
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b <= a; ++b) {
      double value = cosines_[a * n + b] * (scratch.phaseCos[a] * scratch.phaseCos[b]) +
                     sines_[a * n + b] * (scratch.phaseSin[a] * scratch.phaseSin[b]);
      for (std::size_t j = 0; j < left; ++j)
        value -= scratch.leftOutSines[a * left + j] * scratch.leftOutSines[b * left + j];
      g[a * n + b] = a == b ? value + RIDGE * static_cast<double>(m) : value;
    }

  // Cholesky: G = L Lᵀ, L in the lower half.
  for (std::size_t a = 0; a < n; ++a) {
    const double diagonal = g[a * n + a];
    double pivot = diagonal;
    for (std::size_t k = 0; k < a; ++k) pivot -= g[a * n + k] * g[a * n + k];
    scratch.dependent[a] = !(pivot > DEPENDENT_PIVOT * diagonal) || !(diagonal > 0.0);
    if (scratch.dependent[a]) {
      for (std::size_t k = 0; k <= a; ++k) g[a * n + k] = 0.0;
      for (std::size_t b = a + 1; b < n; ++b) g[b * n + a] = 0.0;
      continue;
    }
    const double root = std::sqrt(pivot);
    g[a * n + a] = root;
    for (std::size_t b = a + 1; b < n; ++b) {
      double value = g[b * n + a];
      for (std::size_t k = 0; k < a; ++k) value -= g[b * n + k] * g[a * n + k];
      g[b * n + a] = value / root;
    }
  }
  // L z = r, then Lᵀ a = z.
  std::vector<double>& x = scratch.right;
  for (std::size_t a = 0; a < n; ++a) {
    if (scratch.dependent[a]) {
      x[a] = 0.0;
      continue;
    }
    double value = x[a];
    for (std::size_t k = 0; k < a; ++k) value -= g[a * n + k] * x[k];
    x[a] = value / g[a * n + a];
  }
  for (std::size_t a = n; a-- > 0;) {
    if (scratch.dependent[a]) {
      x[a] = 0.0;
      continue;
    }
    double value = x[a];
    for (std::size_t b = a + 1; b < n; ++b) value -= g[b * n + a] * x[b];
    x[a] = value / g[a * n + a];
  }
  for (std::size_t a = 0; a < n; ++a) out[sounding_[a]] = std::max(x[a], 0.0);
}
