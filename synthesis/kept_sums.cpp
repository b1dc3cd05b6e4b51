#include "synthesis/kept_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// As in exact_fast_column.cpp: the absolute rounding of numbers below the
// normal range.
constexpr double BOUND_FLOOR = 0x1p-1000;
// A × K below this keeps the sums of the amplitudes at A below 10^290.
constexpr double SCALED_BOUND_LIMIT = 1e274;
static_assert(SCALED_BOUND_LIMIT / (2 * 0x1p-53) < 1e290);
constexpr std::size_t CACHE_LINE = 64;
// A scaled bound below this (in steps of the sample) leaves about one
// sample in a thousand open, or fewer: settling is then the work.
constexpr double SETTLING_BOUND = 1e-3;

}  // namespace

KeptSums::KeptSums(std::size_t width, std::uint32_t samplesPerColumn, std::size_t maxBytes)
    : segments_((std::size_t{samplesPerColumn} + SEGMENT_SAMPLES - 1) / SEGMENT_SAMPLES),
      room_(
          std::min(width, maxBytes / (std::max<std::size_t>(segments_, 1) * sizeof(SegmentSums)))),
      bounds_(room_) {
  static_assert(sizeof(SegmentSums) % CACHE_LINE == 0);
  if (room_ == 0) return;
  // Not cleared: the pages are taken as the sums are first written.
  void* const memory = std::aligned_alloc(CACHE_LINE, room_ * segments_ * sizeof(SegmentSums));
  if (memory == nullptr) throw std::bad_alloc();
  sums_.reset(static_cast<SegmentSums*>(memory));
}

void KeptSums::FreeSums::operator()(SegmentSums* sums) const { std::free(sums); }

SegmentSums& KeptSums::keep(std::size_t column, std::size_t segment) {
  return sums_[column * segments_ + segment];
}

void KeptSums::kept(std::size_t column, std::optional<double> bound) { bounds_[column] = bound; }

void KeptSums::scaleTo(double amplification) {
  amplification_ = amplification;
  if (!(std::isfinite(amplification) && amplification >= 0.0)) room_ = 0;
}

unsigned KeptSums::threadsFor(std::size_t width, unsigned threads) const {
  if (room_ < width) return threads;
  for (std::size_t column = 0; column < width; ++column) {
    const std::optional<double> scaled = bound(column);
    if (!scaled || !(*scaled < SETTLING_BOUND)) return threads;
  }
  return std::min(threads, KEPT_SUMS_THREADS);
}

bool KeptSums::has(std::size_t column) const {
  if (column >= room_ || !bounds_[column]) return false;
  // Scaled, the sums must stay far from overflowing, as the fast kernels'
  // own: K ≥ 2u × Σ_j â_j, so this keeps A × Σ_j â_j below 10^290
  // (fast_synthesis.md, section 6).
  return amplification_ * *bounds_[column] < SCALED_BOUND_LIMIT;
}

const SegmentSums& KeptSums::sums(std::size_t column, std::size_t segment) const {
  return sums_[column * segments_ + segment];
}

std::optional<double> KeptSums::bound(std::size_t column) const {
  if (!has(column)) return std::nullopt;
  // A × K rounds once (in the normal range by less than u, and the floor
  // covers what an underflow loses), and K has the inflation that covers it
  // (fast_synthesis.md, section 6).
  return amplification_ * *bounds_[column] + BOUND_FLOOR;
}
