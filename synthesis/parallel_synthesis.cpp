#include "synthesis/parallel_synthesis.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "synthesis/exact_fast_column.h"
#include "system/threads.h"

namespace {

struct ColumnSlot {
  std::span<std::uint8_t> bytes;
  bool ready = false;
};

// The columns in flight. Column c lives in slot c % slots.size(); it may be
// claimed only while it is within one window of the next column to hand over,
// so its slot has been handed over and freed before.
class ColumnWindow {
 public:
  static constexpr std::size_t WAKE_BATCH = 32;
  // A thread claims a run of consecutive columns at a time: their rows share
  // the picture's cache lines, and the lock is taken once for the run. A run
  // is at most a quarter of the window's share of each thread, so the window
  // stays full of work, and at most a share of what is left for every
  // thread, so that the threads run out of work at about the same time.
  static constexpr std::size_t MAX_RUN_COLUMNS = 16;
  static constexpr std::size_t SHARES_LEFT_PER_THREAD = 2;

  ColumnWindow(const PaletteImage& image, const ColumnSynthesizer& synthesizer, std::size_t slots,
               std::size_t columnBytes, unsigned threads)
      : image_(image),
        synthesizer_(synthesizer),
        // Not cleared: each column's bytes are written whole before they
        // are handed over, and the pages are taken by the threads that
        // first write them.
        bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(slots * columnBytes)),
        slots_(slots),
        columnSamples_(columnBytes / 2),
        runColumns_(
            std::clamp<std::size_t>(slots / (4 * std::size_t{threads}), 1, MAX_RUN_COLUMNS)),
        shares_(SHARES_LEFT_PER_THREAD * threads) {
    for (std::size_t i = 0; i < slots; ++i)
      slots_[i].bytes = std::span(bytes_.get() + i * columnBytes, columnBytes);
  }

  // What the other threads do: claim and compute columns until none is left
  // or the run stops. `scratch` is the thread's own.
  void work(ColumnScratch& scratch) {
    std::unique_lock lock(mutex_);
    for (;;) {
      slotFreed_.wait(lock, [&] { return stop_ || nextToClaim_ >= width() || claimable(); });
      if (stop_ || nextToClaim_ >= width()) return;
      computeClaimed(lock, scratch);
    }
  }

  // What the calling thread does: hand the columns over in order, computing
  // columns itself whenever the next one is not ready yet.
  SynthesisResult handOver(const ColumnSink& sink, ColumnScratch& scratch) {
    std::unique_lock lock(mutex_);
    while (nextToHandOver_ < width()) {
      ColumnSlot& slot = slotOf(nextToHandOver_);
      if (slot.ready) {
        // Nothing writes this slot again until column + slots is claimable,
        // and that needs this column handed over first.
        lock.unlock();
        const bool goOn = sink(nextToHandOver_, slot.bytes);
        lock.lock();
        slot.ready = false;
        ++nextToHandOver_;
        if (!goOn) {
          stopLocked();
          return SynthesisResult::Stopped;
        }
        // The threads waiting for a slot are woken a batch of slots at a
        // time: a column that takes little to compute (its sums made while
        // the picture was read) would otherwise cost a wake-up each. A
        // slot no thread is woken for is claimed here, as below.
        if (nextToHandOver_ % WAKE_BATCH == 0) slotFreed_.notify_all();
      } else if (claimable()) {
        computeClaimed(lock, scratch);
      } else {
        columnReady_.wait(lock, [&] { return slot.ready; });
      }
    }
    return SynthesisResult::Complete;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopLocked();
  }

  SynthesisCounts counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  std::size_t width() const { return image_.width; }
  ColumnSlot& slotOf(std::size_t column) { return slots_[column % slots_.size()]; }
  bool claimable() const {
    return nextToClaim_ < width() && nextToClaim_ < nextToHandOver_ + slots_.size();
  }
  void stopLocked() {
    stop_ = true;
    slotFreed_.notify_all();
  }

  // Claims the next run of columns and computes it with the lock released;
  // the columns are ready together.
  void computeClaimed(std::unique_lock<std::mutex>& lock, ColumnScratch& scratch) {
    const std::size_t first = nextToClaim_++;
    const std::size_t length = std::clamp<std::size_t>((width() - first) / shares_, 1, runColumns_);
    while (nextToClaim_ - first < length && claimable()) ++nextToClaim_;
    const std::size_t last = nextToClaim_;
    lock.unlock();
    SynthesisCounts run;
    for (std::size_t column = first; column < last; ++column) {
      const ColumnOutcome outcome = synthesizer_.synthesize(column, scratch, slotOf(column).bytes);
      ++run.columns;
      run.samples += columnSamples_;
      run.recomputedSamples += outcome.recomputed;
      run.peakSamples += outcome.peakRecomputed;
      if (outcome.plain) ++run.plainColumns;
    }
    lock.lock();
    counts_.columns += run.columns;
    counts_.samples += run.samples;
    counts_.recomputedSamples += run.recomputedSamples;
    counts_.peakSamples += run.peakSamples;
    counts_.plainColumns += run.plainColumns;
    for (std::size_t column = first; column < last; ++column) slotOf(column).ready = true;
    if (first <= nextToHandOver_ && nextToHandOver_ < last) columnReady_.notify_one();
  }

  const PaletteImage& image_;
  const ColumnSynthesizer& synthesizer_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::vector<ColumnSlot> slots_;
  const std::size_t columnSamples_;
  const std::size_t runColumns_;
  const std::size_t shares_;
  std::mutex mutex_;
  std::condition_variable slotFreed_;    // or the run stopped
  std::condition_variable columnReady_;  // the next column to hand over is ready
  std::size_t nextToClaim_ = 0;
  std::size_t nextToHandOver_ = 0;
  bool stop_ = false;
  SynthesisCounts counts_;
};

std::vector<std::thread> startWorkers(ColumnWindow& window, std::span<ColumnScratch> scratches) {
  return startSynthesisThreads(scratches.size(),
                               [&window, scratches](std::size_t i) { window.work(scratches[i]); });
}

// Stops the window and joins the threads however the hand-over ends.
class JoinedWorkers {
 public:
  JoinedWorkers(ColumnWindow& window, std::vector<std::thread> workers)
      : window_(window), workers_(std::move(workers)) {}
  ~JoinedWorkers() {
    window_.stop();
    for (std::thread& worker : workers_) worker.join();
  }
  JoinedWorkers(const JoinedWorkers&) = delete;
  JoinedWorkers& operator=(const JoinedWorkers&) = delete;

 private:
  ColumnWindow& window_;
  std::vector<std::thread> workers_;
};

}  // namespace

std::vector<std::thread> startSynthesisThreads(std::size_t count,
                                               const std::function<void(std::size_t)>& work) {
  return startThreads(count, work);
}

unsigned synthesisThreads() { return usableProcessors(); }

SynthesisResult synthesizeColumns(const PaletteImage& image, const SynthesisPlan& plan,
                                  SynthesisKernel kernel, unsigned threads, const ColumnSink& sink,
                                  const SynthesisOptions& options) {
  // More threads than columns would only wait.
  threads = static_cast<unsigned>(std::clamp<std::size_t>(image.width, 1, std::max(threads, 1u)));
  PeakTracker peak;
  std::optional<ColumnSynthesizer> synthesizer;
  std::optional<ColumnWindow> window;
  std::vector<ColumnScratch> scratches;  // one per thread, the calling thread's first
  synthesizer.emplace(image, plan, kernel, options.zeroBoundForTesting,
                      options.peak ? &peak : nullptr, options.ahead, options.keep);
  const std::size_t columnBytes = 2 * std::size_t{plan.samplesPerColumn};
  const std::size_t slots = std::min<std::size_t>(
      std::max(COLUMNS_IN_FLIGHT_PER_THREAD * threads, COLUMN_BYTES_IN_FLIGHT / columnBytes),
      std::max<std::size_t>(image.width, COLUMNS_IN_FLIGHT_PER_THREAD * threads));
  window.emplace(image, *synthesizer, slots, columnBytes, threads);
  for (unsigned i = 0; i < threads; ++i) scratches.push_back(synthesizer->scratch());
  SynthesisResult result;
  {
    JoinedWorkers workers(*window, startWorkers(*window, std::span(scratches).subspan(1)));
    result = window->handOver(sink, scratches.front());
  }
  if (options.counts) {
    const SynthesisCounts counts = window->counts();
    options.counts->columns += counts.columns;
    options.counts->samples += counts.samples;
    options.counts->recomputedSamples += counts.recomputedSamples;
    options.counts->peakSamples += counts.peakSamples;
    options.counts->plainColumns += counts.plainColumns;
  }
  if (options.peak && result == SynthesisResult::Complete) *options.peak = peak.peak();
  return result;
}
