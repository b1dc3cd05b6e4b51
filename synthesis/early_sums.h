// The fast sums of every column, computed on other threads while the
// picture is still being read: the reader tells of its rows as they become
// whole, and each thread adds them to the sums of its share of the columns,
// top to bottom, as fastColumnSums would add all the rows at once. The
// synthesis after the reading then only settles the sums, so that a picture
// that is slow to read (a large PNG: inflating it is one thread's work) is
// not then slow to synthesise as well.
//
// Worth it, and possible, only where the stored rows come in the sound's
// row order (a picture stored top row first, or bottom row first and
// upright), for a fast kernel that covers the plan, with more than one
// processor, and for sums of no more than MAX_EARLY_SUM_BYTES; a picture of
// fewer than EARLY_SUMS_LEAST_PIXELS pixels, or one quick to read
// (slowToRead), is read too soon for it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "picture/picture_types.h"
#include "synthesis/exact_fast_column.h"
#include "synthesis/kernel_choice.h"
#include "synthesis/synthesis.h"

constexpr std::size_t MAX_EARLY_SUM_BYTES = std::size_t{64} << 20;
constexpr std::size_t EARLY_SUMS_LEAST_PIXELS = std::size_t{1} << 20;
// The rows the threads take at a time, but for the last: each row costs
// every column a kernel's call, and each band a wake-up of every thread.
constexpr std::size_t EARLY_SUMS_BAND_ROWS = 64;

class EarlySums final : public RowsObserver, public SumsAhead {
 public:
  // Starts the threads for a picture of `header`'s size and row order whose
  // sound `plan` shapes (plan.amplitudes as the run uses them), with
  // `kernel`, on up to `threads` − 1 threads (the reading keeps one busy).
  // nullptr where there is nothing to gain, or no memory or thread for it;
  // the run goes on without.
  // `leastPixels`: the smallest picture worth it (smaller for tests).
  static std::unique_ptr<EarlySums> start(const SynthesisPlan& plan, const PictureHeader& header,
                                          SynthesisKernel kernel, unsigned threads,
                                          std::size_t leastPixels = EARLY_SUMS_LEAST_PIXELS);

  // Whether the picture is slow enough to read for the sums to be worth
  // starting before it is whole: a PNG of two bytes or more of image data a
  // pixel, not interlaced (an interlaced one has no whole row before its
  // last pass).
  static bool slowToRead(const PictureHeader& header);

  // What start() looks at before there is a plan: false where it would
  // surely give nothing.
  static bool mayStart(const PictureHeader& header, SynthesisKernel kernel, unsigned threads,
                       bool upright, std::uint32_t samplesPerColumn,
                       std::size_t leastPixels = EARLY_SUMS_LEAST_PIXELS);

  // The plan the sums are for.
  const SynthesisPlan& plan() const { return plan_; }

  EarlySums(const EarlySums&) = delete;
  EarlySums& operator=(const EarlySums&) = delete;
  ~EarlySums();

  // The reader's news (RowsObserver), on the reading thread.
  void rowsComplete(const Picture& picture, const std::uint8_t* pixels, std::size_t rows) override;

  // The reading is over, whether or not the picture came whole: waits until
  // every row told of is added. From then on sums() gives the sums, if every
  // row of the picture was told of.
  void finish();

  // SumsAhead, after finish().
  bool has(std::size_t column) const override;
  const SegmentSums& sums(std::size_t column, std::size_t segment) const override;
  std::optional<double> bound(std::size_t column) const override;

 private:
  EarlySums(const SynthesisPlan& plan, const PictureHeader& header, SynthesisKernel kernel);
  // What thread `index` of `count` does: its share of the columns, a band of
  // rows at a time.
  void work(std::size_t index, std::size_t count);

  const SynthesisPlan plan_;
  const SynthesisKernel kernel_;
  const std::size_t width_;
  const std::size_t height_;
  const bool rowsBottomUp_;
  const std::size_t segments_;  // per column
  FastConstants constants_;
  // Segment k of column c at sums_[c * segments_ + k]; each thread clears
  // its own columns' before it adds to them.
  std::unique_ptr<SegmentSums[]> sums_;
  std::vector<ColumnBound> bounds_;  // per column
  std::array<std::uint8_t, 256> brightness_{};
  // Per thread, written by it alone: the rows it has added to its columns.
  std::vector<std::size_t> added_;

  std::mutex mutex_;
  std::condition_variable told_;  // more rows, or the reading is over
  const std::uint8_t* pixels_ = nullptr;
  std::size_t rows_ = 0;  // whole rows told of
  bool over_ = false;
  bool complete_ = false;  // after finish(): every row was told of and added
  std::vector<std::thread> threads_;
};
