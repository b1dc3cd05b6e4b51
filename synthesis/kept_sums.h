// The sums of a sound's columns at amplification 1, kept from the pass that
// finds its peak, so that the sound at the amplification the peak gives
// (--normalize) is their scaled sums settled, not a second synthesis.
//
// A sum at amplification A is not A times the sum at 1: every row's
// amplitude ℓ(v) × A and every product and sum round on their own. But the
// two are within A × K of each other, K a bound of the column's amplitudes
// like the fast sums' own (fast_synthesis.md, section 6), so a sample whose
// interval fl(A × sum) ± (A × K) gives one sample is that sample, and the
// others are recomputed by the plain evaluation at A, as after a fast
// kernel. The bytes are those of a synthesis at A.
//
// Memory: up to MAX_KEPT_SUM_BYTES of sums, the first columns' of a sound
// that has more; the columns without room are synthesised again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "synthesis/exact_fast_column.h"
#include "synthesis/synthesis_kernels.h"

constexpr std::size_t MAX_KEPT_SUM_BYTES = std::size_t{256} << 20;
// The threads that settle a sound of kept sums, the calling thread (which
// writes) included: a sample costs a product and a comparison, so the
// writing is what takes the time, and more threads only wait on each other
// for the columns.
constexpr unsigned KEPT_SUMS_THREADS = 3;

class KeptSums final : public SumsAhead {
 public:
  // Room for the sums of the first columns of a sound `width` columns wide
  // at `samplesPerColumn` samples per column, as many as `maxBytes` hold
  // (smaller for tests). Their memory is taken as it is written. Throws
  // std::bad_alloc.
  KeptSums(std::size_t width, std::uint32_t samplesPerColumn,
           std::size_t maxBytes = MAX_KEPT_SUM_BYTES);

  // How many of the first columns it has room for.
  std::size_t room() const { return room_; }

  // The threads to settle a sound `width` columns wide from these sums
  // with, out of `threads`: KEPT_SUMS_THREADS where it has every column and
  // each column's bound at the amplification is small enough to settle
  // nearly every sample, else all of them, for the columns and samples
  // synthesised again.
  unsigned threadsFor(std::size_t width, unsigned threads) const;

  // Where segment `segment` of column `column` (below room()) is kept; by
  // one thread at a time per column.
  SegmentSums& keep(std::size_t column, std::size_t segment);
  // Every segment of `column` is kept, at amplification 1, with its scaling
  // bound (nullopt: the column is not to be scaled, but synthesised again).
  void kept(std::size_t column, std::optional<double> bound);

  // From now on the sums are to be taken at `amplification` (finite, not
  // negative; anything else keeps none).
  void scaleTo(double amplification);

  // SumsAhead, once the pass that keeps them is over.
  bool has(std::size_t column) const override;
  const SegmentSums& sums(std::size_t column, std::size_t segment) const override;
  std::optional<double> bound(std::size_t column) const override;
  double factor() const override { return amplification_; }

 private:
  std::size_t segments_;  // per column
  std::size_t room_;
  // On whole cache lines, as a kernel's own sums are, so that no vector
  // the kernels load or store is split across two.
  struct FreeSums {
    void operator()(SegmentSums* sums) const;
  };
  std::unique_ptr<SegmentSums[], FreeSums> sums_;
  std::vector<std::optional<double>> bounds_;  // per column with room
  double amplification_ = 1.0;
};
