#include "synthesis/kept_sums.h"

#include <algorithm>
#include <cmath>

namespace {

// As in exact_fast_column.cpp: the absolute rounding of numbers below the
// normal range, and the amplitudes beyond which sums could overflow.
constexpr double BOUND_FLOOR = 0x1p-1000;
constexpr double AMPLITUDE_LIMIT = 1e290;

}  // namespace

KeptSums::KeptSums(std::size_t width, std::uint32_t samplesPerColumn, std::size_t maxBytes)
    : segments_((std::size_t{samplesPerColumn} + SEGMENT_SAMPLES - 1) / SEGMENT_SAMPLES),
      room_(
          std::min(width, maxBytes / (std::max<std::size_t>(segments_, 1) * sizeof(SegmentSums)))),
      sums_(std::make_unique_for_overwrite<SegmentSums[]>(room_ * segments_)),
      bounds_(room_) {}

SegmentSums& KeptSums::keep(std::size_t column, std::size_t segment) {
  return sums_[column * segments_ + segment];
}

void KeptSums::kept(std::size_t column, std::optional<ScalingBound> bound) {
  bounds_[column] = bound;
}

void KeptSums::scaleTo(double amplification) {
  amplification_ = amplification;
  if (!(std::isfinite(amplification) && amplification >= 0.0)) room_ = 0;
}

bool KeptSums::has(std::size_t column) const {
  if (column >= room_ || !bounds_[column]) return false;
  // Scaled, the sums and the bound must stay far from overflowing, as the
  // fast kernels' own (fast_synthesis.md, section 6).
  const ScalingBound& kept = *bounds_[column];
  return amplification_ * kept.amplitudes < AMPLITUDE_LIMIT &&
         amplification_ * kept.bound < AMPLITUDE_LIMIT;
}

const SegmentSums& KeptSums::sums(std::size_t column, std::size_t segment) const {
  return sums_[column * segments_ + segment];
}

std::optional<double> KeptSums::bound(std::size_t column) const {
  if (!has(column)) return std::nullopt;
  // A × K rounds once (in the normal range by less than u, and the floor
  // covers what an underflow loses), and K has the inflation that covers it
  // (fast_synthesis.md, section 6).
  return amplification_ * bounds_[column]->bound + BOUND_FLOOR;
}
