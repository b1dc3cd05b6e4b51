// Synthesising every column of a picture on several threads, handing the
// columns' bytes over strictly in column order.
//
// Columns are independent: each starts from a cleared accumulator and its own
// sample offset, so every thread runs the same column code and the bytes are
// the same whatever the number of threads. The column code is that of one
// kernel (kernel_choice.h); every kernel gives the plain loop's bytes. At most
// a fixed window of columns (a few per thread) is computed ahead of the one
// being handed over, so memory stays bounded by the thread count, the
// picture's height (a list of a column's rows per thread) and the column
// length, not by the picture's width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "picture/palette_picture.h"
#include "synthesis/exact_fast_column.h"
#include "synthesis/kernel_choice.h"
#include "synthesis/synthesis.h"

// Columns computed ahead of the next one handed over, per thread; and at
// least this many bytes of columns, so that the other threads go on while
// the calling thread writes out a full output buffer.
constexpr std::size_t COLUMNS_IN_FLIGHT_PER_THREAD = 4;
constexpr std::size_t COLUMN_BYTES_IN_FLIGHT = std::size_t{1} << 20;

// Receives column `column`'s samples as bytes (2 × S of them); returns false
// to stop the run.
using ColumnSink = std::function<bool(std::size_t column, std::span<const std::uint8_t> bytes)>;

enum class SynthesisResult {
  Complete,  // every column was handed over
  Stopped,   // the sink returned false; no column after that one was handed over
};

// What the columns of one run took, summed over all columns computed.
struct SynthesisCounts {
  std::uint64_t columns = 0;
  std::uint64_t samples = 0;
  std::uint64_t recomputedSamples = 0;  // settled by the plain evaluation, one by one
  std::uint64_t peakSamples = 0;        // recomputed for the peak alone
  std::uint64_t plainColumns = 0;       // computed the plain way as a whole
};

struct SynthesisOptions {
  SynthesisCounts* counts = nullptr;  // added to when given
  // When given, set to the peak of the sound: the largest |acc_i| of all its
  // samples as the plain evaluation gives it, NaN when one is not a number.
  // Set when the run is complete.
  double* peak = nullptr;
  bool zeroBoundForTesting = false;  // see ColumnSynthesizer
  // Fast sums computed ahead (see ColumnSynthesizer), for this plan and
  // kernel; used in place of the kernel's where they are given.
  const SumsAhead* ahead = nullptr;
  // When given, and the plan at amplification 1, the sums of the columns it
  // has room for are kept in it (kept_sums.h), so that the sound can then be
  // made at another amplification from them, with `ahead` the same sums
  // scaled.
  KeptSums* keep = nullptr;
};

// Starts `count` threads, thread i running work(i), with the asynchronous
// signals blocked in them so that those keep going to the calling thread;
// the faults a thread causes itself stay unblocked, so that they are
// reported as usual. Stops at the first thread that cannot be started and
// returns those that were.
std::vector<std::thread> startSynthesisThreads(std::size_t count,
                                               const std::function<void(std::size_t)>& work);

// The number of threads to synthesise with: the hardware threads, fewer when
// the process may run on fewer processors, and at least 1.
unsigned synthesisThreads();

// Synthesises every column of `image` as `plan` shapes it with `kernel` on up to `threads`
// threads (the calling thread is one of them) and calls `sink` on the
// calling thread for columns 0, 1, … width − 1 in order. A thread that cannot
// be started is done without; the calling thread alone can do all the work.
// The other threads never take the process's asynchronous signals. Returns
// how the run ended; an exception from `sink` comes through once every other
// thread has ended. Throws std::bad_alloc when the column buffers cannot be
// had, before any column is handed over.
SynthesisResult synthesizeColumns(const PaletteImage& image, const SynthesisPlan& plan,
                                  SynthesisKernel kernel, unsigned threads, const ColumnSink& sink,
                                  const SynthesisOptions& options = {});
