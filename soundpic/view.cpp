/*
 * Measures the amplitude at every row's frequency in one window of samples, as the magnitude of a
 * windowed Fourier sum per row. The constructor builds a window of two columns' length, estimates
 * the cost of three ways to get the sums and prepares the tables of one; measure then runs that
 * one. Direct sums work for any frequencies, while the chirp and folded ways need evenly spaced
 * rows and correct small departures from even spacing to first order. After construction nothing
 * in the object changes: measuring writes only to the caller's output and scratch, so threads can
 * share one object if each brings its own scratch.
 */
#include "soundpic/view.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include "synthesis/correct_sine.h"

namespace {

// measureDirect steps through a block by this many values with no remainder loop, so block_ must
// be a multiple of it, and so must VIEW_BLOCK where it sets the block.
constexpr std::size_t LANES = 8;
constexpr double PI = TWO_PI / 2.0;
// Rows lie evenly when every ω_y is within this share of the largest |ω_y|
// of ω_0 + y Δ: a few units in the last place.
constexpr double EVEN_TOLERANCE = 0x1p-46;
// The continued fraction's tolerance on Δ / 2π.
constexpr double FRACTION_TOLERANCE = 1e-13;
// Below this phase error over the span a sum covers, the first-order term
// is left out.
constexpr double NEGLIGIBLE_PHASE = 1e-16;
// The fewest sums a fold keeps side by side.
constexpr std::size_t FOLD_LANES = 64;

// (a − a_0) − b as a double, for a − a_0 close to b: a − a_0 is taken
// exactly, as high + rest.
double deviation(double a, double first, Phase b) {
  // The next three lines are an error-free subtraction: high is the rounded difference and rest is
  // exactly what the rounding lost. Reordering or simplifying them algebraically would make rest
  // vanish.
  const double high = a - first;
  const double bb = high - a;
  const double rest = (a - (high - bb)) + (-first - bb);
  // The large parts cancel first and the small parts are added after, so a deviation far below the
  // last place of the frequencies still survives.
  return (high - b.hi) + (rest - b.lo);
}

// Δ with ω_y = ω_0 + y Δ to within EVEN_TOLERANCE, if the rows lie evenly.
std::optional<double> evenStep(const std::vector<double>& frequencies) {
  const std::size_t height = frequencies.size();
  // A single row is even with any step, and returning here avoids dividing by height − 1 = 0.
  if (height <= 1) return 0.0;
  const double step = (frequencies.back() - frequencies.front()) / static_cast<double>(height - 1);
  double largest = 0.0;
  for (const double f : frequencies) largest = std::max(largest, std::abs(f));
  for (std::size_t y = 0; y < height; ++y) {
    // The product y Δ is kept as a high and a low part, since its rounding error alone could be as
    // large as the tolerance tested below.
    const double e =
        deviation(frequencies[y], frequencies.front(), exactProduct(static_cast<double>(y), step));
    // Written as a negated comparison so that a NaN also counts as uneven.
    if (!(std::abs(e) <= EVEN_TOLERANCE * largest)) return std::nullopt;
  }
  return step;
}

// A fraction of a full turn: Δ ≈ 2π q / P, which makes e^(−i y Δ k) repeat in k every P samples
// for every row y.
struct Fold {
  std::int64_t turns = 0;   // q, signed as Δ
  std::int64_t period = 1;  // P
};

// q / P near Δ / 2π with P ≤ `longest`, by continued fractions.
std::optional<Fold> nearFraction(double step, std::size_t longest) {
  // The expansion works on the magnitude; the sign of the step is put back on q when a fraction is
  // found.
  const double x = std::abs(step) / TWO_PI;
  if (x == 0.0) return Fold{};
  // Seeds of the convergent recurrence h = a h1 + h0, k = a k1 + k0. For x = 0.4 the terms 0, 2, 2
  // give 0/1, 1/2 and then 2/5, which is returned if `longest` is at least 5.
  std::int64_t h0 = 0;
  std::int64_t h1 = 1;
  std::int64_t k0 = 1;
  std::int64_t k1 = 0;
  double value = x;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(value);
    // Bounds the term before the cast to an integer; a huge term comes from a tiny remainder, and
    // an infinite or NaN value is refused here too.
    if (!(a < 0x1p40)) return std::nullopt;
    const auto whole = static_cast<std::int64_t>(a);
    const std::int64_t h = whole * h1 + h0;
    const std::int64_t k = whole * k1 + k0;
    // Denominators do not shrink from one convergent to the next, so once P is longer than the
    // window no later one can fit.
    if (k > static_cast<std::int64_t>(longest) || h > (std::int64_t{1} << 40)) return std::nullopt;
    if (std::abs(x - static_cast<double>(h) / static_cast<double>(k)) <= FRACTION_TOLERANCE * x)
      return Fold{step < 0.0 ? -h : h, k};
    const double fraction = value - a;
    // The expansion has ended without meeting the tolerance, and going on would divide by zero.
    if (fraction == 0.0) return std::nullopt;
    value = 1.0 / fraction;
    h0 = h1;
    h1 = h;
    k0 = k1;
    k1 = k;
  }
  return std::nullopt;
}

double largestOf(const std::vector<double>& values) {
  double largest = 0.0;
  for (const double v : values) largest = std::max(largest, std::abs(v));
  return largest;
}

// ε_y = ω_y − ω̃_y for the even grid ω̃_y = ω_0 + `offset(y)`.
std::vector<double> deviationsFrom(const std::vector<double>& frequencies,
                                   const std::function<Phase(std::size_t)>& offset) {
  // Callers pass the same grid that their transform will use, because these values are later
  // multiplied into the first-order term for exactly that grid.
  std::vector<double> deviations(frequencies.size());
  for (std::size_t y = 0; y < frequencies.size(); ++y)
    deviations[y] = deviation(frequencies[y], frequencies.front(), offset(y));
  return deviations;
}

// e^(−i ω k) for k < count.
std::vector<Turn> turnsOf(double omega, std::size_t count) {
  // Each turn is computed from its own product, not from the one before, so errors do not build up
  // along the table.
  std::vector<Turn> turns(count);
  for (std::size_t k = 0; k < count; ++k)
    turns[k] = turnOf(productPhase(omega, static_cast<double>(k)));
  return turns;
}

}  // namespace

ViewMeasure::ViewMeasure(const SoundGrid& grid) : ViewMeasure(grid, std::nullopt) {}

// The method asked for is used only where it applies: Folded gives way to ChirpZ when no short
// fraction fits the step, and both give way to Direct when the rows are uneven.
ViewMeasure::ViewMeasure(const SoundGrid& grid, ViewMethod method)
    : ViewMeasure(grid, std::optional(method)) {}

ViewMeasure::ViewMeasure(const SoundGrid& grid, std::optional<ViewMethod> asked)
    : frequencies_(grid.frequencies) {
  const std::size_t length = 2 * std::size_t{grid.samplesPerColumn};
  window_.resize(length);
  double sum = 0.0;
  for (std::size_t k = 0; k < length; ++k) {
    // A squared sine taken at half-sample points, so the window is symmetric and has no zero at
    // either end.
    const double s =
        correctlyRoundedSin(PI * (static_cast<double>(k) + 0.5) / static_cast<double>(length));
    window_[k] = s * s;
    sum += window_[k];
  }
  // A sine of amplitude A gives a sum of about A/2 times the window's sum, and this factor turns
  // that back into A. With S = 512 the window sums to 512: amplitude 1000 gives 256000, and times
  // 2/512 that is 1000.
  scale_ = 2.0 / sum;

  // What each method costs per column, in operations, where it applies.
  const std::size_t height = frequencies_.size();
  const auto windowLength = static_cast<double>(length);
  // Each row and sample takes two multiplications and two additions.
  const double directCost = 4.0 * static_cast<double>(height) * windowLength;
  const std::optional<double> step = evenStep(frequencies_);
  std::optional<Fold> fold;
  std::vector<double> foldDeviations;
  double foldCost = 0.0;
  if (step) fold = nearFraction(*step, length);
  if (fold) {
    foldDeviations = deviationsFrom(frequencies_, [&](std::size_t y) {
      return twoPiFraction(fold->turns * static_cast<std::int64_t>(y), fold->period);
    });
    // The phase error grows with the sample index, so it is bounded at the window's whole length:
    // folding merges samples from all over the window and has no exact turns to restart from.
    const double worst = largestOf(foldDeviations) * windowLength;
    // The same test as corrected_ in prepareFolded: the first-order term needs a second fold and a
    // second transform.
    const double passes = worst > NEGLIGIBLE_PHASE ? 2.0 : 1.0;
    foldCost =
        passes *
        (2.0 * windowLength +
         chirpZCost(std::bit_ceil(static_cast<std::size_t>(fold->period) + height - 1), height));
    // The first-order term leaves an error that grows with the square of the phase, so a fraction
    // too far from the rows is dropped.
    if (!(worst <= FOLD_PHASE_ERROR)) fold.reset();
  }
  std::vector<double> chirpDeviations;
  ChirpZPlan plan;
  double chirpCost = 0.0;
  if (step) {
    chirpDeviations = deviationsFrom(
        frequencies_, [&](std::size_t y) { return exactProduct(static_cast<double>(y), *step); });
    // Here the deviation matters only within a block, because each block starts from the rows'
    // true frequencies; hence plan.block below, not the window's length.
    plan = planChirpZ(length, height);
    const double passes =
        largestOf(chirpDeviations) * static_cast<double>(plan.block) > NEGLIGIBLE_PHASE ? 2.0 : 1.0;
    chirpCost = passes * plan.operations;
  }
  // A fold exists only when a step does, so chirpCost has been filled in by now. Folding wins
  // ties; the chirp must be strictly cheaper than direct sums.
  if (fold && asked != ViewMethod::Direct && asked != ViewMethod::ChirpZ &&
      (asked == ViewMethod::Folded || foldCost <= std::min(chirpCost, directCost))) {
    prepareFolded(fold->turns, fold->period, std::move(foldDeviations));
    return;
  }
  if (step && asked != ViewMethod::Direct && (asked || chirpCost < directCost)) {
    prepareChirpZ(*step, plan, std::move(chirpDeviations));
    return;
  }
  prepareDirect();
}

void ViewMeasure::prepareDirect() {
  method_ = ViewMethod::Direct;
  const std::size_t length = window_.size();
  const std::size_t height = std::max<std::size_t>(frequencies_.size(), 1);
  // The longest power of two for which height × block still fits the table limit. The lower bound
  // of LANES below wins over that limit when there are very many rows.
  const std::size_t fits = std::bit_floor(std::max<std::size_t>(VIEW_TABLE_VALUES / height, 1));
  // The window's length rounded up to whole lanes: a length of 10 gives 16, and measureDirect pads
  // the difference with zeros.
  const std::size_t whole = (length + LANES - 1) / LANES * LANES;
  block_ = std::max(LANES, std::min({fits, VIEW_BLOCK, whole}));
  blocks_ = (length + block_ - 1) / block_;
  cosines_.resize(frequencies_.size() * block_);
  sines_.resize(frequencies_.size() * block_);
  for (std::size_t y = 0; y < frequencies_.size(); ++y)
    for (std::size_t r = 0; r < block_; ++r) {
      // With k = q block_ + r, the turn for sample k is the product of one for r, tabled here, and
      // one for the block's start q block_.
      const Turn turn = turnOf(productPhase(frequencies_[y], static_cast<double>(r)));
      cosines_[y * block_ + r] = turn.re;
      sines_[y * block_ + r] = turn.im;
    }
  // When this table would be too large it stays empty, which is blockTurn's sign to compute the
  // turns as they are needed.
  if (frequencies_.size() * blocks_ <= VIEW_TABLE_VALUES) {
    turnCos_.resize(frequencies_.size() * blocks_);
    turnSin_.resize(frequencies_.size() * blocks_);
    for (std::size_t y = 0; y < frequencies_.size(); ++y)
      for (std::size_t q = 0; q < blocks_; ++q) {
        const Turn turn = turnOf(productPhase(frequencies_[y], static_cast<double>(q * block_)));
        turnCos_[y * blocks_ + q] = turn.re;
        turnSin_[y * blocks_ + q] = turn.im;
      }
  }
}

void ViewMeasure::prepareChirpZ(double step, const ChirpZPlan& plan,
                                std::vector<double> deviations) {
  method_ = ViewMethod::ChirpZ;
  const std::size_t length = window_.size();
  const std::size_t height = frequencies_.size();
  block_ = plan.block;
  blocks_ = (length + block_ - 1) / block_;
  const double first = frequencies_.front();
  deviations_ = std::move(deviations);
  corrected_ = largestOf(deviations_) * static_cast<double>(block_) > NEGLIGIBLE_PHASE;
  // Left empty when ω_0 is 0, which the measuring code takes to mean purely real input. One
  // block's length is enough, as startTurns_ carries the phase of each block's start.
  if (first != 0.0) firstTurns_ = turnsOf(first, block_);
  // The chirp rests on j y = (j² + y² − (y − j)²) / 2, which turns the sums into a convolution:
  // for j = 3, y = 5 it is (9 + 25 − 4) / 2 = 15.
  chirp_.emplace(block_, height, plan.size, [step](std::size_t m) {
    const auto v = static_cast<double>(m);
    return turnOf(productPhase(step, v * v / 2.0));
  });
  // These use the rows' true frequencies, not the even grid, so no deviation is carried from one
  // block into the next.
  startTurns_.resize(blocks_ * height);
  for (std::size_t b = 0; b < blocks_; ++b)
    for (std::size_t y = 0; y < height; ++y)
      startTurns_[b * height + y] =
          turnOf(productPhase(frequencies_[y], static_cast<double>(b * block_)));
}

void ViewMeasure::prepareFolded(std::int64_t turns, std::int64_t period,
                                std::vector<double> deviations) {
  method_ = ViewMethod::Folded;
  const std::size_t length = window_.size();
  const std::size_t height = frequencies_.size();
  period_ = static_cast<std::size_t>(period);
  const double first = frequencies_.front();
  deviations_ = std::move(deviations);
  corrected_ = largestOf(deviations_) * static_cast<double>(length) > NEGLIGIBLE_PHASE;
  // Unlike the chirp's, this table spans the whole window: the turn by ω_0 does not repeat every P
  // samples and must be applied before folding.
  if (first != 0.0) firstTurns_ = turnsOf(first, length);
  // Δ m² / 2 with Δ = 2π q / P: the phase 2π (q m² mod 2P) / 2P, exactly.
  const std::size_t size = std::bit_ceil(period_ + height - 1);
  chirp_.emplace(period_, height, size, [turns, period](std::size_t m) {
    // Whole turns drop out in integers, before any rounding. With q = 1, P = 5, m = 4: 16 mod 10 =
    // 6, so 6/10 of a turn, the same as 16/10.
    const auto square = static_cast<std::int64_t>((m * m) % static_cast<std::size_t>(2 * period));
    return turnOf(fractionPhase(turns * square, 2 * period));
  });
}

// Table and direct computation use the same formula, so the choice between them affects speed and
// memory but not the result.
void ViewMeasure::blockTurn(std::size_t y, std::size_t q, double& c, double& s) const {
  if (!turnCos_.empty()) {
    c = turnCos_[y * blocks_ + q];
    s = turnSin_[y * blocks_ + q];
    return;
  }
  const Turn turn = turnOf(productPhase(frequencies_[y], static_cast<double>(q * block_)));
  c = turn.re;
  s = turn.im;
}

// `samples` must hold a full window of two columns, and `out` one value per row. What scratch held
// before does not matter, so it can be reused from call to call.
void ViewMeasure::measure(std::span<const double> samples, std::span<double> out,
                          std::vector<double>& scratch) const {
  switch (method_) {
    case ViewMethod::Direct:
      measureDirect(samples, out, scratch);
      return;
    case ViewMethod::ChirpZ:
      measureChirpZ(samples, out, scratch);
      return;
    case ViewMethod::Folded:
      measureFolded(samples, out, scratch);
      return;
  }
}

void ViewMeasure::measureDirect(std::span<const double> samples, std::span<double> out,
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
      // Turns the block's sum by the phase of its first sample, a complex multiplication, before
      // adding it to the row's total.
      sumRe += c * blockRe - s * blockIm;
      sumIm += c * blockIm + s * blockRe;
    }
    out[y] = scale_ * std::sqrt(sumRe * sumRe + sumIm * sumIm);
  }
}

void ViewMeasure::measureChirpZ(std::span<const double> samples, std::span<double> out,
                                std::vector<double>& scratch) const {
  const std::size_t length = window_.size();
  const std::size_t height = out.size();
  const std::size_t b = block_;
  const bool complexInput = !firstTurns_.empty();
  // One allocation holds all the work arrays, laid out by the pointers below; a new array needs
  // its share added here.
  scratch.resize(6 * b + 6 * height + chirp_->scratchSize());
  double* xr = scratch.data();
  double* xi = xr + b;
  double* sr = xi + b;  // j x_j
  double* si = sr + b;
  double* gr = si + b;  // the block's sums
  double* gi = gr + height;
  double* hr = gi + height;  // the block's sums of j x_j
  double* hi = hr + height;
  double* totalRe = hi + height;
  double* totalIm = totalRe + height;
  double* work = totalIm + height;
  std::fill(totalRe, totalRe + height, 0.0);
  std::fill(totalIm, totalIm + height, 0.0);
  for (std::size_t q = 0; q < blocks_; ++q) {
    const std::size_t start = q * b;
    const std::size_t count = std::min(b, length - start);
    for (std::size_t j = 0; j < count; ++j) xr[j] = samples[start + j] * window_[start + j];
    // Clears what an earlier block left behind the last, shorter one, since the transform reads a
    // full block.
    std::fill(xr + count, xr + b, 0.0);
    if (complexInput)
      for (std::size_t j = 0; j < b; ++j) {
        const double v = xr[j];
        xr[j] = v * firstTurns_[j].re;
        xi[j] = v * firstTurns_[j].im;
      }
    chirp_->transform(xr, complexInput ? xi : nullptr, gr, gi, work);
    if (corrected_) {
      // The index counts from the block's start, matching startTurns_, which already places each
      // block exactly.
      for (std::size_t j = 0; j < b; ++j) {
        const auto at = static_cast<double>(j);
        sr[j] = at * xr[j];
        si[j] = complexInput ? at * xi[j] : 0.0;
      }
      chirp_->transform(sr, complexInput ? si : nullptr, hr, hi, work);
      // To first order e^(−iεj) is 1 − iεj, so the correction is −iε times the sum of j x_j: its
      // imaginary part goes to the real sum, and its real part is subtracted from the imaginary
      // one.
      for (std::size_t y = 0; y < height; ++y) {
        gr[y] += deviations_[y] * hi[y];
        gi[y] -= deviations_[y] * hr[y];
      }
    }
    const Turn* turns = startTurns_.data() + q * height;
    for (std::size_t y = 0; y < height; ++y) {
      totalRe[y] += turns[y].re * gr[y] - turns[y].im * gi[y];
      totalIm[y] += turns[y].re * gi[y] + turns[y].im * gr[y];
    }
  }
  for (std::size_t y = 0; y < height; ++y)
    out[y] = scale_ * std::sqrt(totalRe[y] * totalRe[y] + totalIm[y] * totalIm[y]);
}

void ViewMeasure::measureFolded(std::span<const double> samples, std::span<double> out,
                                std::vector<double>& scratch) const {
  const std::size_t length = window_.size();
  const std::size_t height = out.size();
  // A short period is folded modulo a multiple of itself first, so that
  // the loops run long enough to pay, then down to P.
  const std::size_t period = period_;
  // The smallest multiple of the period that is at least FOLD_LANES: a period of 5 gives 65, while
  // a period of 100 stays 100.
  const std::size_t p = period * ((FOLD_LANES + period - 1) / period);
  const bool complexInput = !firstTurns_.empty();
  scratch.resize(4 * p + 4 * height + chirp_->scratchSize());
  double* ur = scratch.data();
  double* ui = ur + p;
  double* sr = ui + p;  // the fold of k v_k
  double* si = sr + p;
  double* xr = si + p;
  double* xi = xr + height;
  double* hr = xi + height;
  double* hi = hr + height;
  double* work = hi + height;
  // Clears all four folds at once, as they lie next to each other; the loops below only add to
  // them.
  std::fill(ur, ur + 4 * p, 0.0);
  for (std::size_t start = 0; start < length; start += p) {
    const std::size_t count = std::min(p, length - start);
    const double* s = samples.data() + start;
    const double* w = window_.data() + start;
    if (!complexInput && !corrected_) {
      for (std::size_t r = 0; r < count; ++r) ur[r] += s[r] * w[r];
    } else if (!complexInput) {
      for (std::size_t r = 0; r < count; ++r) {
        const double v = s[r] * w[r];
        ur[r] += v;
        // The weight is the sample's index in the whole window and must go in before folding,
        // since it differs between samples that land in the same place.
        sr[r] += static_cast<double>(start + r) * v;
      }
    } else {
      const Turn* t = firstTurns_.data() + start;
      for (std::size_t r = 0; r < count; ++r) {
        const double v = s[r] * w[r];
        const double vr = v * t[r].re;
        const double vi = v * t[r].im;
        ur[r] += vr;
        ui[r] += vi;
        if (corrected_) {
          const auto at = static_cast<double>(start + r);
          sr[r] += at * vr;
          si[r] += at * vi;
        }
      }
    }
  }
  // Adds the later periods onto the first, the only one the transform reads. Nothing happens when
  // p is already the period.
  for (double* folded : {ur, ui, sr, si})
    for (std::size_t j = period; j < p; j += period)
      for (std::size_t r = 0; r < period; ++r) folded[r] += folded[j + r];
  chirp_->transform(ur, complexInput ? ui : nullptr, xr, xi, work);
  if (corrected_) {
    chirp_->transform(sr, complexInput ? si : nullptr, hr, hi, work);
    // The same first-order correction as in measureChirpZ, applied once for the whole window.
    for (std::size_t y = 0; y < height; ++y) {
      xr[y] += deviations_[y] * hi[y];
      xi[y] -= deviations_[y] * hr[y];
    }
  }
  for (std::size_t y = 0; y < height; ++y)
    out[y] = scale_ * std::sqrt(xr[y] * xr[y] + xi[y] * xi[y]);
}
