// Frames read ahead on every processor, handed over strictly in frame order.
//
// Reading a frame (opening, decoding, packing it by colour) costs far more
// than writing it, and frames are independent until they meet the frame
// before, so worker threads prepare frames ahead of the one the run is at,
// and the run takes each in turn and does, in frame order, everything that
// shows: the messages, the dots, the checks that end it, the writes. At most
// a window of frames (a few per thread) is prepared ahead of the one being
// taken, so memory stays bounded by the thread count, not by the series.
// With one processor, or when no thread can be started, the run prepares
// each frame itself as it takes it: the bytes are the same either way.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "system/threads.h"

// Frames prepared ahead of the one taken, per thread.
constexpr std::size_t FRAMES_IN_FLIGHT_PER_THREAD = 4;

// Work split into parts, spread over a team of threads that waits between
// jobs: the caller and the threads take parts in turn until none is left.
using PartWork = std::function<void(std::size_t part)>;
// Runs work(part) for every part 0 .. parts − 1 and returns when all are
// done; what a part throws is thrown once no part is being done (the parts
// not yet begun may be left undone).
using ForEachPart = std::function<void(std::size_t parts, const PartWork& work)>;

// Every part in turn on the calling thread.
void eachPartInTurn(std::size_t parts, const PartWork& work);

class ThreadTeam {
 public:
  // The calling thread and up to `threads` − 1 others, started now; fewer
  // when they cannot be started.
  explicit ThreadTeam(unsigned threads);
  ~ThreadTeam();
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  // As ForEachPart, on the team.
  void forEach(std::size_t parts, const PartWork& work);

 private:
  void help();
  // Takes the next part of the current job, if any, and does it with the
  // lock let go; returns whether there was one.
  bool takePart(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  std::size_t parts_ = 0;      // of the current job
  std::size_t nextPart_ = 0;   // the next part to take
  std::size_t partsDone_ = 0;  // of the current job
  const PartWork* work_ = nullptr;
  std::exception_ptr failure_;  // the first part's that threw
  bool ending_ = false;
  std::vector<std::thread> helpers_;
};

// Which frames the workers may claim: each the next one not yet claimed, no
// more than `window` past the first one not yet handed over.
class FrameWindow {
 public:
  FrameWindow(std::uint32_t first, std::uint32_t end, std::size_t window);

  // The next frame to prepare, once the window has room for it; nullopt
  // when every frame is claimed or the window is stopped.
  std::optional<std::uint32_t> claim();
  // Frame `frame`, claimed, is prepared.
  void finish(std::uint32_t frame);
  // Waits until frame `frame` (the first not handed over) is prepared.
  void awaitPrepared(std::uint32_t frame);
  // Frame `frame`, the first not handed over, is handed over: its place is
  // free for a frame `window` further on.
  void handOver(std::uint32_t frame);
  // No frame is claimed any more.
  void stop();

  std::size_t size() const { return window_; }

 private:
  std::mutex mutex_;
  std::condition_variable claimable_;
  std::condition_variable prepared_;
  std::uint32_t next_;        // the next frame to claim
  std::uint32_t end_;         // past the last frame
  std::uint32_t handedOver_;  // the first frame not yet handed over
  std::size_t window_;
  std::vector<bool> finished_;  // by place: frame % window
  bool stopped_ = false;
  std::size_t idle_ = 0;   // workers waiting for room in the window
  bool awaiting_ = false;  // the run waits for frame awaited_
  std::uint32_t awaited_ = 0;
};

// Frames first .. end − 1 prepared by `prepare(frame, worker, into)` on up
// to `threads` threads, worker w of them 0 .. threads − 1 (0 as well for a
// frame the caller prepares itself), `into` a default-made Prepared.
template <typename Prepared>
class ReadAhead {
 public:
  using Prepare = std::function<void(std::uint32_t frame, std::size_t worker, Prepared& into)>;

  // Starts the threads for a run of frames first .. end − 1 on `threads`
  // processors; none for one, or for fewer than two frames. Throws
  // std::bad_alloc when the window cannot be had.
  ReadAhead(std::uint32_t first, std::uint32_t end, unsigned threads, Prepare prepare)
      : prepare_(std::move(prepare)),
        window_(first, end, FRAMES_IN_FLIGHT_PER_THREAD * std::max(threads, 1u)),
        slots_(window_.size()) {
    if (threads < 2 || end <= first || end - first < 2) return;
    workers_ = startThreads(threads, [this](std::size_t worker) { work(worker); });
  }
  ~ReadAhead() {
    window_.stop();
    for (std::thread& worker : workers_) worker.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Frame `frame` as prepared, each in turn from `first`: ahead on a worker,
  // or here and now when no thread was started. Throws what preparing it
  // threw.
  Prepared take(std::uint32_t frame) {
    if (workers_.empty()) {
      Prepared prepared{};
      prepare_(frame, 0, prepared);
      return prepared;
    }
    window_.awaitPrepared(frame);
    Slot& slot = slots_[frame % slots_.size()];
    Prepared prepared = std::move(slot.prepared);
    const std::exception_ptr failure = std::exchange(slot.failure, nullptr);
    window_.handOver(frame);
    if (failure) std::rethrow_exception(failure);
    return prepared;
  }

  // The threads started; 0 when the caller prepares every frame itself.
  std::size_t workers() const { return workers_.size(); }

 private:
  struct Slot {
    Prepared prepared{};
    std::exception_ptr failure;
  };

  void work(std::size_t worker) {
    while (const std::optional<std::uint32_t> frame = window_.claim()) {
      Slot& slot = slots_[*frame % slots_.size()];
      try {
        slot.prepared = Prepared{};
        prepare_(*frame, worker, slot.prepared);
      } catch (...) {
        slot.failure = std::current_exception();
      }
      window_.finish(*frame);
    }
  }

  Prepare prepare_;
  FrameWindow window_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;  // last: started once the rest is made
};
