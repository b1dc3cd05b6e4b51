#include "soundpic/exact_fit.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "synthesis/correct_sine.h"
#include "synthesis/limits.h"
#include "synthesis/sound_shape.h"

namespace {

// Below this |sin ω| a row's sine is next to 0 at every whole n.
constexpr double SILENT_SINE = 0x1p-30;
// A row's sines are made in blocks of this many samples, each block from
// its first sample's phase by the block's own angles.
constexpr std::size_t BLOCK = 8;
// Every this many samples a row's phase is taken from the correctly rounded
// sine again, so that the rotation's rounding cannot gather.
constexpr std::size_t PHASE_RESTART = 1024;
static_assert(PHASE_RESTART % BLOCK == 0);
// A pivot below this share of its diagonal entry is a row the others
// already explain: it is given no amplitude of its own.
constexpr double DEPENDENT_PIVOT = 1e-10;
// What each diagonal entry gains per sample fitted (by its weight c_i²).
// Resolved rows, whose entries are about M / 2, move by a few parts in 10^8,
// which changed no pixel where the round trip is promised; rows the column
// cannot tell apart share their amplitude instead of trading unbounded ones
// (without it one such column of a 10-second spectrogram fitted an
// amplitude of 10^16 and darkened the picture the found amplification made).
constexpr double RIDGE = 1e-8;

struct Complex {
  double re = 0.0;
  double im = 0.0;
};

Complex times(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

Complex turn(double angle) { return {correctlyRoundedCos(angle), correctlyRoundedSin(angle)}; }

// Dirichlet's kernel: Σ_{i<M} cos((i − (M − 1) / 2) δ) = sin(Mδ / 2) / sin(δ / 2).
double dirichlet(double delta, std::size_t count) {
  if (delta == 0.0) return static_cast<double>(count);
  const double m = static_cast<double>(count);
  return correctlyRoundedSin(m * delta / 2.0) / correctlyRoundedSin(delta / 2.0);
}

// C(δ) + i S(δ) = Σ_{i<S} c_i² e^{iiδ}, c_i = (i + 1) / h for i < h, 1 after.
// The ramp's sum goes in blocks of B samples: with i = qB + t, (i + 1)² =
// (qB)² + 2qB (t + 1) + (t + 1)², so block q is z^{qB} (q²B² P0 + 2qB P1 + P2)
// with P_k = Σ_{t<B} (t + 1)^k z^t the same in every block: about 2√h steps
// instead of h. The constant part is Dirichlet's kernel about its middle.
Complex weightedSum(double delta, std::size_t ramp, std::size_t samples) {
  Complex total;
  if (ramp > 0) {
    const auto block =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(ramp))));
    const Complex step = turn(delta);
    Complex p0, p1, p2;
    Complex z{1.0, 0.0};
    for (std::size_t t = 0; t < block; ++t) {
      const auto w = static_cast<double>(t + 1);
      p0 = {p0.re + z.re, p0.im + z.im};
      p1 = {p1.re + w * z.re, p1.im + w * z.im};
      p2 = {p2.re + w * w * z.re, p2.im + w * w * z.im};
      z = times(z, step);
    }
    const Complex jump = turn(static_cast<double>(block) * delta);
    const std::size_t blocks = ramp / block;
    Complex at{1.0, 0.0};  // z^{qB}
    Complex sum;
    for (std::size_t q = 0; q < blocks; ++q) {
      const auto qb = static_cast<double>(q * block);
      const Complex inner{qb * qb * p0.re + 2.0 * qb * p1.re + p2.re,
                          qb * qb * p0.im + 2.0 * qb * p1.im + p2.im};
      const Complex term = times(at, inner);
      sum = {sum.re + term.re, sum.im + term.im};
      at = times(at, jump);
    }
    for (std::size_t i = blocks * block; i < ramp; ++i) {
      const auto w = static_cast<double>(i + 1);
      sum = {sum.re + w * w * at.re, sum.im + w * w * at.im};
      at = times(at, step);
    }
    const double h = static_cast<double>(ramp);
    total = {sum.re / (h * h), sum.im / (h * h)};
  }
  const std::size_t constant = samples - ramp;
  if (constant > 0) {
    const double d = dirichlet(delta, constant);
    const Complex middle =
        turn((static_cast<double>(ramp) + static_cast<double>(constant - 1) / 2.0) * delta);
    total = {total.re + middle.re * d, total.im + middle.im * d};
  }
  return total;
}

// Σ_{k<count} x_k y_k, in eight sums side by side.
double dot(const double* x, const double* y, std::size_t count) {
  double sums[BLOCK] = {};
  std::size_t k = 0;
  for (; k + BLOCK <= count; k += BLOCK)
    for (std::size_t j = 0; j < BLOCK; ++j) sums[j] += x[k + j] * y[k + j];
  for (std::size_t j = 0; k < count; ++k, ++j) sums[j] += x[k] * y[k];
  return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

std::size_t pair(std::size_t a, std::size_t b) { return a * (a + 1) / 2 + b; }

}  // namespace

struct ExactFit::Scratch {
  std::vector<double> targets;       // the samples moved half a step, 0 where left out
  std::vector<std::size_t> leftOut;  // the samples left out
  std::vector<double> leftOutSines;  // per sounding row, its (weighted) sine at each left out
  std::vector<double> sines;         // one row's sines
  std::vector<double> ramped;        // Σ_y sin_y,i p_y over the ramp
  std::vector<double> matrix;        // the normal matrix, then its factor
  std::vector<double> right;         // the right side, then the solution
  std::vector<double> phaseCos, phaseSin;
  std::vector<char> dependent;
  std::vector<double> previous, amplitudes;  // per sounding row
};

ExactFit::ExactFit(const SoundGrid& grid) : grid_(grid) {
  const std::size_t s = grid.samplesPerColumn;
  ramp_ = grid.smooth ? rampSamples(s) : 0;
  first_ = ramp_;
  count_ = s - first_;
  for (std::size_t y = 0; y < grid.frequencies.size(); ++y)
    if (std::abs(correctlyRoundedSin(grid.frequencies[y])) >= SILENT_SINE) sounding_.push_back(y);
  const std::size_t n = sounding_.size();
  blockCos_.resize(n * (BLOCK + 1));
  blockSin_.resize(n * (BLOCK + 1));
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t j = 0; j <= BLOCK; ++j) {
      const double angle = static_cast<double>(j) * grid.frequencies[sounding_[a]];
      blockCos_[a * (BLOCK + 1) + j] = correctlyRoundedCos(angle);
      blockSin_[a * (BLOCK + 1) + j] = correctlyRoundedSin(angle);
    }
  const std::size_t pairs = n * (n + 1) / 2;
  cosines_.resize(pairs);
  sines_.resize(pairs);
  if (grid.smooth) {
    rampCosCos_.resize(pairs);
    rampSinSin_.resize(pairs);
    rampSinCos_.resize(pairs);
    rampCosSin_.resize(pairs);
  }
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b <= a; ++b) {
      const double wa = grid.frequencies[sounding_[a]];
      const double wb = grid.frequencies[sounding_[b]];
      const double minus = dirichlet(wa - wb, count_);
      const double plus = dirichlet(wa + wb, count_);
      cosines_[pair(a, b)] = 0.5 * (minus - plus);
      sines_[pair(a, b)] = 0.5 * (minus + plus);
      if (!grid.smooth) continue;
      const Complex m = weightedSum(wa - wb, ramp_, s);
      const Complex p = weightedSum(wa + wb, ramp_, s);
      rampCosCos_[pair(a, b)] = 0.5 * (m.re - p.re);
      rampSinSin_[pair(a, b)] = 0.5 * (m.re + p.re);
      rampSinCos_[pair(a, b)] = 0.5 * (p.im - m.im);
      rampCosSin_[pair(a, b)] = 0.5 * (m.im + p.im);
    }
  ratios_.assign(s, 1.0);
  for (std::size_t i = 0; i < ramp_; ++i)
    ratios_[i] = static_cast<double>(i + 1) / static_cast<double>(ramp_);
  for (const double c : ratios_) weights_ += c * c;
}

ColumnWindows ExactFit::windows() const {
  const std::size_t s = grid_.samplesPerColumn;
  return grid_.smooth ? ColumnWindows{s, s, 2 * s, grid_.height}
                      : ColumnWindows{s, 0, s, grid_.height};
}

ColumnWork ExactFit::work() const {
  auto scratch = std::make_shared<Scratch>();
  const std::size_t n = sounding_.size();
  const std::size_t s = grid_.samplesPerColumn;
  scratch->targets.resize(s);
  scratch->sines.resize(s + BLOCK);
  scratch->ramped.resize(ramp_);
  scratch->matrix.resize(n * n);
  scratch->right.resize(n);
  scratch->phaseCos.resize(n);
  scratch->phaseSin.resize(n);
  scratch->dependent.resize(n);
  scratch->previous.resize(n);
  scratch->amplitudes.resize(n);
  return [this, scratch](std::size_t column, std::span<const double> window,
                         std::span<double> out) { fit(column, window, out, *scratch); };
}

void ExactFit::rowSines(std::size_t a, std::int64_t first, std::size_t count,
                        std::span<double> sines) const {
  const double omega = grid_.frequencies[sounding_[a]];
  const double* cosines = blockCos_.data() + a * (BLOCK + 1);
  const double* sines0 = blockSin_.data() + a * (BLOCK + 1);
  const double stepCos = cosines[BLOCK];
  const double stepSin = sines0[BLOCK];
  double* into = sines.data();
  for (std::size_t start = 0; start < count; start += PHASE_RESTART) {
    const double phase = static_cast<double>(first + static_cast<std::int64_t>(start)) * omega;
    double c = correctlyRoundedCos(phase);
    double s = correctlyRoundedSin(phase);
    const std::size_t end = std::min(count, start + PHASE_RESTART);
    for (std::size_t i = start; i < end; i += BLOCK) {
      // sin(θ + jω) = sin θ cos jω + cos θ sin jω
      for (std::size_t j = 0; j < BLOCK; ++j) into[i + j] = s * cosines[j] + c * sines0[j];
      const double nextS = s * stepCos + c * stepSin;
      c = c * stepCos - s * stepSin;
      s = nextS;
    }
  }
}

namespace {

// Solves G x = r for the lower half of G (n × n, row by row) by Cholesky's
// factorisation, in place: `right` becomes x. A row whose pivot vanishes is
// one the others already explain, and gets 0.
void solve(std::vector<double>& matrix, std::vector<double>& right, std::vector<char>& dependent,
           std::size_t n) {
  double* g = matrix.data();
  for (std::size_t a = 0; a < n; ++a) {
    const double diagonal = g[a * n + a];
    const double pivot = diagonal - dot(g + a * n, g + a * n, a);
    dependent[a] = !(pivot > DEPENDENT_PIVOT * diagonal) || !(diagonal > 0.0);
    if (dependent[a]) {
      for (std::size_t k = 0; k <= a; ++k) g[a * n + k] = 0.0;
      for (std::size_t b = a + 1; b < n; ++b) g[b * n + a] = 0.0;
      continue;
    }
    const double root = std::sqrt(pivot);
    g[a * n + a] = root;
    for (std::size_t b = a + 1; b < n; ++b)
      g[b * n + a] = (g[b * n + a] - dot(g + b * n, g + a * n, a)) / root;
  }
  // L z = r, then Lᵀ x = z.
  std::vector<double>& x = right;
  for (std::size_t a = 0; a < n; ++a)
    x[a] = dependent[a] ? 0.0 : (x[a] - dot(g + a * n, x.data(), a)) / g[a * n + a];
  for (std::size_t a = n; a-- > 0;) {
    if (dependent[a]) {
      x[a] = 0.0;
      continue;
    }
    double value = x[a];
    for (std::size_t b = a + 1; b < n; ++b) value -= g[b * n + a] * x[b];
    x[a] = value / g[a * n + a];
  }
}

// s + ½ sign s, or nothing for a sample left out.
bool moved(double s, double& target) {
  if (std::abs(s) >= CLIP_LIMIT || std::isnan(s)) return false;
  target = s == 0.0 ? 0.0 : s + (s > 0.0 ? 0.5 : -0.5);
  return true;
}

}  // namespace

void ExactFit::constantFit(std::size_t column, std::span<const double> samples,
                           std::span<double> amplitudes, Scratch& scratch) const {
  const std::size_t n = sounding_.size();
  const std::size_t m = count_;
  scratch.leftOut.clear();
  for (std::size_t i = 0; i < m; ++i)
    if (!moved(samples[first_ + i], scratch.targets[i])) {
      scratch.targets[i] = 0.0;
      scratch.leftOut.push_back(i);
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
    rowSines(a, n0, m, scratch.sines);
    scratch.right[a] = dot(scratch.targets.data(), scratch.sines.data(), m);
    for (std::size_t j = 0; j < left; ++j)
      scratch.leftOutSines[a * left + j] = scratch.sines[scratch.leftOut[j]];
  }

  // The normal matrix's lower half, less what the samples left out gave.
  double* g = scratch.matrix.data();
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b <= a; ++b) {
      double value = cosines_[pair(a, b)] * (scratch.phaseCos[a] * scratch.phaseCos[b]) +
                     sines_[pair(a, b)] * (scratch.phaseSin[a] * scratch.phaseSin[b]);
      if (left > 0)
        value -= dot(&scratch.leftOutSines[a * left], &scratch.leftOutSines[b * left], left);
      g[a * n + b] = a == b ? value + RIDGE * static_cast<double>(m) : value;
    }
  solve(scratch.matrix, scratch.right, scratch.dependent, n);
  for (std::size_t a = 0; a < n; ++a) amplitudes[a] = std::max(scratch.right[a], 0.0);
}

void ExactFit::rampFit(std::size_t column, std::span<const double> samples,
                       std::span<const double> previous, std::span<double> amplitudes,
                       Scratch& scratch) const {
  const std::size_t n = sounding_.size();
  const std::size_t s = grid_.samplesPerColumn;
  const std::size_t h = ramp_;
  const auto start = static_cast<std::int64_t>(column) * grid_.samplesPerColumn;

  // What the ramps from the column before give, Σ_y sin_y,i p_y (1 − r_i),
  // comes off the target.
  std::fill(scratch.ramped.begin(), scratch.ramped.end(), 0.0);
  for (std::size_t a = 0; a < n; ++a) {
    if (previous[a] == 0.0) continue;
    rowSines(a, start + grid_.offsets[sounding_[a]], h, scratch.sines);
    for (std::size_t i = 0; i < h; ++i) scratch.ramped[i] += previous[a] * scratch.sines[i];
  }
  scratch.leftOut.clear();
  for (std::size_t i = 0; i < s; ++i) {
    double& target = scratch.targets[i];
    if (!moved(samples[i], target)) {
      target = 0.0;
      scratch.leftOut.push_back(i);
      continue;
    }
    if (i < h) target -= scratch.ramped[i] * (1.0 - ratios_[i]);
    target *= ratios_[i];
  }
  const std::size_t left = scratch.leftOut.size();
  scratch.leftOutSines.resize(n * left);

  // Each row's phase at the column's first sample, and Σ c_i t_i sin.
  for (std::size_t a = 0; a < n; ++a) {
    const std::size_t y = sounding_[a];
    const std::int64_t n0 = start + grid_.offsets[y];
    const double phase = static_cast<double>(n0) * grid_.frequencies[y];
    scratch.phaseCos[a] = correctlyRoundedCos(phase);
    scratch.phaseSin[a] = correctlyRoundedSin(phase);
    rowSines(a, n0, s, scratch.sines);
    scratch.right[a] = dot(scratch.targets.data(), scratch.sines.data(), s);
    for (std::size_t j = 0; j < left; ++j) {
      const std::size_t i = scratch.leftOut[j];
      scratch.leftOutSines[a * left + j] = ratios_[i] * scratch.sines[i];
    }
  }

  double* g = scratch.matrix.data();
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b <= a; ++b) {
      const double ca = scratch.phaseCos[a], sa = scratch.phaseSin[a];
      const double cb = scratch.phaseCos[b], sb = scratch.phaseSin[b];
      const std::size_t k = pair(a, b);
      double value =
          ((rampCosCos_[k] * (ca * cb) + rampSinSin_[k] * (sa * sb)) + rampSinCos_[k] * (sa * cb)) +
          rampCosSin_[k] * (ca * sb);
      if (left > 0)
        value -= dot(&scratch.leftOutSines[a * left], &scratch.leftOutSines[b * left], left);
      g[a * n + b] = a == b ? value + RIDGE * weights_ : value;
    }
  solve(scratch.matrix, scratch.right, scratch.dependent, n);
  for (std::size_t a = 0; a < n; ++a) amplitudes[a] = std::max(scratch.right[a], 0.0);
}

void ExactFit::fit(std::size_t column, std::span<const double> window, std::span<double> out,
                   Scratch& scratch) const {
  std::fill(out.begin(), out.end(), 0.0);
  const std::size_t n = sounding_.size();
  if (n == 0) return;
  const std::size_t s = grid_.samplesPerColumn;
  if (!grid_.smooth) {
    constantFit(column, window.first(s), scratch.amplitudes, scratch);
  } else {
    if (column == 0)
      std::fill(scratch.previous.begin(), scratch.previous.end(), 0.0);
    else
      constantFit(column - 1, window.first(s), scratch.previous, scratch);
    rampFit(column, window.subspan(s, s), scratch.previous, scratch.amplitudes, scratch);
  }
  for (std::size_t a = 0; a < n; ++a) out[sounding_[a]] = scratch.amplitudes[a];
}
