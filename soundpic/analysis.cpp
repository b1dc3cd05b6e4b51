/*
 * Cuts a stream of samples into overlapping column windows and measures them batch by batch. Each
 * round reads until the batch's last window is covered or the source ends, lets the threads fill
 * one slice of values per column, hands the slices to the sink in order, then slides the buffer to
 * where the next column's window starts. The buffer is only read while threads run; it grows and
 * moves between batches, on the calling thread.
 */
#include "soundpic/analysis.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "synthesis/parallel_synthesis.h"

namespace {

// A batch holds about this many samples, and this many values.
constexpr std::size_t BATCH_SAMPLES = std::size_t{1} << 20;
constexpr std::size_t BATCH_VALUES = std::size_t{1} << 21;
constexpr std::size_t READ_SAMPLES = 4096;

}  // namespace

std::uint64_t measureColumns(const SampleSource& source, const ColumnWindows& windows,
                             unsigned threads, const std::function<ColumnWork()>& makeWork,
                             const ColumnValues& sink) {
  const std::size_t s = windows.samplesPerColumn;
  const std::size_t rows = std::max<std::size_t>(windows.rows, 1);
  threads = std::max(threads, 1u);
  // With S = 256 and 256 rows this is min(4096, 8192) = 4096 columns; the floor of four columns a
  // thread keeps the threads busy when columns are very long.
  const std::size_t batch = std::max<std::size_t>(4 * std::size_t{threads},
                                                  std::min(BATCH_SAMPLES / s, BATCH_VALUES / rows));
  std::vector<ColumnWork> work;
  for (unsigned t = 0; t < threads; ++t) work.push_back(makeWork());
  std::vector<double> values(batch * windows.rows);

  // buffer[i] is sample base + i of the sound for i < used; before the
  // sound, silence. The buffer only grows, at most to twice what has
  // arrived, so that its room is zeroed about once and its memory follows
  // the sound, not the columns a batch could hold.
  std::vector<double> buffer(windows.lead, 0.0);
  std::size_t used = windows.lead;
  auto base = -static_cast<std::int64_t>(windows.lead);
  std::uint64_t read = 0;
  bool ended = false;
  for (std::size_t first = 0;;) {
    // The position just past the last window of a full batch, counted from the sound's first
    // sample; signed, because the buffer starts at -lead.
    const auto need = static_cast<std::int64_t>((first + batch - 1) * s + windows.length) -
                      static_cast<std::int64_t>(windows.lead);
    while (!ended && base + static_cast<std::int64_t>(used) < need) {
      if (buffer.size() < used + READ_SAMPLES)
        buffer.resize(std::max(used + READ_SAMPLES,
                               std::min(static_cast<std::size_t>(need - base), 2 * used)));
      const std::size_t got = source(std::span(buffer).subspan(used, READ_SAMPLES));
      used += got;
      read += got;
      if (got == 0) ended = true;
    }
    std::size_t count = batch;
    if (ended) {
      // Rounded up: 1000 samples at S = 256 make 4 columns. An empty sound makes none and leaves
      // the loop here.
      const std::uint64_t columns = (read + s - 1) / s;
      if (columns <= first) break;
      count = static_cast<std::size_t>(std::min<std::uint64_t>(batch, columns - first));
      const auto end = static_cast<std::int64_t>((first + count - 1) * s + windows.length) -
                       static_cast<std::int64_t>(windows.lead);
      if (base + static_cast<std::int64_t>(used) < end) {
        const auto whole = static_cast<std::size_t>(end - base);
        if (buffer.size() < whole) buffer.resize(whole);
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(used),
                  buffer.begin() + static_cast<std::ptrdiff_t>(whole), 0.0);
        // The silence counts as buffered but not in read, so it adds no columns.
        used = whole;
      }
    }

    std::atomic<std::size_t> next{0};
    const auto measureSome = [&](std::size_t t) {
      // Threads take the next free column from the shared counter. Which thread gets which may
      // vary, but each column writes only its own slice of values.
      for (std::size_t c = next++; c < count; c = next++) {
        const std::size_t column = first + c;
        const auto at = static_cast<std::size_t>(static_cast<std::int64_t>(column * s) -
                                                 static_cast<std::int64_t>(windows.lead) - base);
        work[t](column, std::span<const double>(buffer).subspan(at, windows.length),
                std::span(values).subspan(c * windows.rows, windows.rows));
      }
    };
    const std::size_t helpers = std::min<std::size_t>(threads, count) - 1;
    std::vector<std::thread> started =
        helpers > 0 ? startSynthesisThreads(helpers, [&](std::size_t i) { measureSome(i + 1); })
                    : std::vector<std::thread>{};
    measureSome(0);
    // The sink must wait for this: until the joins, slices may still be being written.
    for (std::thread& thread : started) thread.join();
    for (std::size_t c = 0; c < count; ++c)
      sink(first + c, std::span<const double>(values).subspan(c * windows.rows, windows.rows));

    first += count;
    const auto newBase =
        static_cast<std::int64_t>(first * s) - static_cast<std::int64_t>(windows.lead);
    // Limited to what is held: when windows are shorter than the step between columns, the next
    // one may start beyond the buffered samples, and base then stays behind until more are read.
    const auto drop = static_cast<std::size_t>(
        std::clamp<std::int64_t>(newBase - base, 0, static_cast<std::int64_t>(used)));
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(drop),
              buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.begin());
    used -= drop;
    base += static_cast<std::int64_t>(drop);
  }
  return read;
}
