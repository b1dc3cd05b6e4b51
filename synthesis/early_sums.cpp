/*
 * Adds up the fast sums of a picture's columns while its rows are still arriving. start() creates
 * the object and its threads, rowsComplete() publishes the newest row count and pixel pointer
 * under mutex_, and work() wakes on told_ and adds the new rows outside the lock. Sums, bounds and
 * counters need no lock, because each thread writes only its own share and others read them after
 * finish() has joined the threads. Call finish() before has(), and has() before sums() or bound().
 */
#include "synthesis/early_sums.h"

#include <algorithm>
#include <new>

#include "picture/palette_picture.h"
#include "synthesis/parallel_synthesis.h"

bool EarlySums::slowToRead(const PictureHeader& header) {
  if (header.format != PictureFormat::Png || header.png.interlaced) return false;
  // Two bytes or more of image data a pixel (grey with alpha, true colour,
  // 16-bit samples): inflating them takes longer than the synthesis on
  // several threads. An indexed or 8-bit grey PNG is read about as fast as
  // the threads would add its rows, and a TGA faster.
  const unsigned channels = header.png.colourType == 2   ? 3
                            : header.png.colourType == 4 ? 2
                            : header.png.colourType == 6 ? 4
                                                         : 1;
  // 8-bit true colour gives 3 * 8 = 24 and 16-bit grey 1 * 16 = 16, so both pass; 8-bit grey gives
  // 8 and does not.
  return channels * header.png.bitDepth >= 16;
}

bool EarlySums::mayStart(const PictureHeader& header, SynthesisKernel kernel, unsigned threads,
                         bool upright, std::uint32_t samplesPerColumn, std::size_t leastPixels) {
  const std::size_t segments = (samplesPerColumn + SEGMENT_SAMPLES - 1) / SEGMENT_SAMPLES;
  // Equal row order is the condition on which gatherColumnRows() walks forward from stored row 0,
  // so the rows read first are also the first terms of each sum.
  return threads >= 2 && kernel != SynthesisKernel::Plain && header.rowsBottomUp == upright &&
         std::size_t{header.width} * header.height >= leastPixels &&
         std::size_t{header.width} * segments <= MAX_EARLY_SUM_BYTES / sizeof(SegmentSums);
}

std::unique_ptr<EarlySums> EarlySums::start(const SynthesisPlan& plan, const PictureHeader& header,
                                            SynthesisKernel kernel, unsigned threads,
                                            std::size_t leastPixels) {
  if (!mayStart(header, kernel, threads, plan.upright, plan.samplesPerColumn, leastPixels) ||
      !fastKernelsCover(plan))
    return nullptr;
  std::unique_ptr<EarlySums> early;
  // At most one thread a column: 8 threads and a width of 5 give min(7, 5) = 5, so no share is
  // empty.
  const std::size_t count = std::min<std::size_t>(threads - 1, header.width);
  try {
    early.reset(new EarlySums(plan, header, kernel));
    early->added_.assign(count, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The threads keep this plain pointer while the unique_ptr moves to the caller; the object
  // itself stays where it is, and its destructor joins them.
  EarlySums* const self = early.get();
  early->threads_ =
      startSynthesisThreads(count, [self, count](std::size_t index) { self->work(index, count); });
  // Fewer threads than asked leave columns without a thread: nothing then.
  if (early->threads_.size() < count) return nullptr;
  return early;
}

EarlySums::EarlySums(const SynthesisPlan& plan, const PictureHeader& header, SynthesisKernel kernel)
    : plan_(plan),
      kernel_(kernel),
      width_(header.width),
      height_(header.height),
      rowsBottomUp_(header.rowsBottomUp),
      segments_((plan.samplesPerColumn + SEGMENT_SAMPLES - 1) / SEGMENT_SAMPLES),
      constants_(fastConstants(plan_, header.height, kernel)),
      sums_(new SegmentSums[width_ * segments_]),
      bounds_(width_, ColumnBound(boundTerms(kernel))) {}

// Threads still add the rows already told of before they stop, so the pixels must stay readable
// until the joins return. After finish() there are none left to join.
EarlySums::~EarlySums() {
  {
    std::lock_guard lock(mutex_);
    over_ = true;
  }
  told_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void EarlySums::rowsComplete(const Picture& picture, const std::uint8_t* pixels, std::size_t rows) {
  {
    std::lock_guard lock(mutex_);
    if (pixels_ == nullptr) {
      // The same brightness a PaletteImage of the picture will have.
      if (picture.layout == PixelLayout::Index)
        brightness_ = brightnessTable(picture.colours);
      else
        for (std::size_t v = 0; v < brightness_.size(); ++v)
          brightness_[v] = static_cast<std::uint8_t>(v);
    }
    pixels_ = pixels;
    // Going from 60 to 63 rows stays in band 0 and wakes nobody; 63 to 64 enters band 1 and does.
    // The last row wakes the threads whatever its band, so a short final band is handed out too.
    const std::size_t before = rows_;
    rows_ = std::min(rows, height_);
    // The threads take the rows a band at a time.
    if (rows_ / EARLY_SUMS_BAND_ROWS == before / EARLY_SUMS_BAND_ROWS && rows_ < height_) return;
  }
  told_.notify_all();
}

void EarlySums::finish() {
  {
    std::lock_guard lock(mutex_);
    over_ = true;
  }
  told_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // A thread that ran out of memory leaves its count at 0, which makes the sums of the whole
  // picture unavailable, not just its share.
  complete_ = rows_ == height_ && std::all_of(added_.begin(), added_.end(),
                                              [&](std::size_t rows) { return rows == height_; });
}

// The range test must match the one in work(): a column skipped there still holds zeros, which
// would otherwise pass for real sums.
bool EarlySums::has(std::size_t column) const {
  if (!complete_ || column >= width_) return false;
  const std::int64_t columnStart = std::int64_t{plan_.samplesPerColumn} * std::int64_t(column);
  return withinFastRange(plan_, columnStart, constants_.largestOffset);
}

const SegmentSums& EarlySums::sums(std::size_t column, std::size_t segment) const {
  return sums_[column * segments_ + segment];
}

std::optional<double> EarlySums::bound(std::size_t column) const { return bounds_[column].value(); }

void EarlySums::work(std::size_t index, std::size_t count) {
  // Neighbouring shares meet without gap or overlap: width 10 on 3 threads gives columns 0–2, 3–5
  // and 6–9.
  const std::size_t firstColumn = width_ * index / count;
  const std::size_t endColumn = width_ * (index + 1) / count;
  for (std::size_t column = firstColumn; column < endColumn; ++column)
    for (std::size_t segment = 0; segment < segments_; ++segment)
      sums_[column * segments_ + segment].fill(0.0);
  std::vector<ColumnRow> rows;
  try {
    rows.reserve(height_);
  } catch (const std::bad_alloc&) {
    return;  // this thread's columns get no rows: finish() sees it
  }
  std::size_t done = 0;  // rows added to every column of this thread's
  for (;;) {
    PicturePixels picture{nullptr, width_, height_, rowsBottomUp_, &brightness_};
    std::size_t upto = 0;
    {
      std::unique_lock lock(mutex_);
      told_.wait(lock,
                 [&] { return over_ || rows_ == height_ || rows_ >= done + EARLY_SUMS_BAND_ROWS; });
      // If over_ is set while rows_ is ahead of done, the remaining rows are added first and the
      // next turn returns here.
      if (rows_ == done) return;  // over, and nothing more to add
      picture.pixels = pixels_;
      upto = rows_;
    }
    for (std::size_t column = firstColumn; column < endColumn; ++column) {
      const std::int64_t columnStart = std::int64_t{plan_.samplesPerColumn} * std::int64_t(column);
      if (!withinFastRange(plan_, columnStart, constants_.largestOffset)) continue;
      gatherColumnRows(picture, plan_, column, done, upto, rows);
      if (rows.empty()) continue;
      // The bound carries its running total from band to band. Amplitudes 1 and then 2 give
      // product + sum, then 3 * product + 4 * sum, the same as columnErrorBound() finds for both
      // at once before rounding.
      bounds_[column].add(rows);
      for (std::size_t segment = 0; segment < segments_; ++segment)
        addFastColumnSums(kernel_, rows, constants_.steps,
                          fastSegment(plan_, constants_, columnStart, segment * SEGMENT_SAMPLES),
                          sums_[column * segments_ + segment]);
    }
    done = upto;
    added_[index] = done;
  }
}
