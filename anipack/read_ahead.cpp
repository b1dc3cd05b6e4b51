/*
 * Coordinates threads through mutexes, condition variables and a few counters. In FrameWindow,
 * workers claim frames in order and mark them finished, while the consumer waits for each in turn
 * and hands it over, which makes room for another claim. ThreadTeam keeps its helpers asleep
 * between jobs; forEach publishes a job, works on it beside them and returns once its parts are
 * counted done.
 */
#include "anipack/read_ahead.h"

#include <algorithm>

FrameWindow::FrameWindow(std::uint32_t first, std::uint32_t end, std::size_t window)
    : next_(first), end_(end), handedOver_(first), window_(window), finished_(window, false) {}

std::optional<std::uint32_t> FrameWindow::claim() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++idle_;
  // With a window of 8 and frame 5 the first not handed over, frames 5 to 12 can be claimed; 13
  // waits for 5.
  claimable_.wait(lock, [&] { return stopped_ || next_ >= end_ || next_ - handedOver_ < window_; });
  --idle_;
  if (stopped_ || next_ >= end_) return std::nullopt;
  return next_++;
}

// Each thread is woken only for what it waits for: the run for the frame it
// is at, a worker for a place that has become free.
void FrameWindow::finish(std::uint32_t frame) {
  bool awaited = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_[frame % window_] = true;
    awaited = awaiting_ && frame == awaited_;
  }
  if (awaited) prepared_.notify_one();
}

void FrameWindow::awaitPrepared(std::uint32_t frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (finished_[frame % window_]) return;
  awaiting_ = true;
  awaited_ = frame;
  prepared_.wait(lock, [&] { return finished_[frame % window_]; });
  awaiting_ = false;
}

void FrameWindow::handOver(std::uint32_t frame) {
  bool idle = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the same lock that frees the place, or the frame a window further on would
    // look finished before it was prepared.
    finished_[frame % window_] = false;
    handedOver_ = frame + 1;
    idle = idle_ > 0;
  }
  if (idle) claimable_.notify_one();
}

void FrameWindow::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  claimable_.notify_all();
}

void eachPartInTurn(std::size_t parts, const PartWork& work) {
  for (std::size_t part = 0; part < parts; ++part) work(part);
}

ThreadTeam::ThreadTeam(unsigned threads) {
  if (threads > 1) helpers_ = startThreads(threads - 1, [this](std::size_t) { help(); });
}

ThreadTeam::~ThreadTeam() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  started_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

bool ThreadTeam::takePart(std::unique_lock<std::mutex>& lock) {
  if (nextPart_ >= parts_) return false;
  // A few parts at a time, so that each thread takes the lock a few times a
  // job.
  const std::size_t first = nextPart_;
  // 500 parts on three threads go in batches of 500 / 12 = 41; under 12 parts the quotient is 0
  // and becomes 1.
  const std::size_t end =
      std::min(parts_, first + std::max<std::size_t>(1, parts_ / (4 * (helpers_.size() + 1))));
  nextPart_ = end;
  const PartWork& work = *work_;
  lock.unlock();
  std::exception_ptr failure;
  try {
    for (std::size_t part = first; part < end; ++part) work(part);
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  if (failure && !failure_) failure_ = failure;
  // A batch counts in full even when a part threw and the rest were skipped, or forEach would wait
  // forever.
  partsDone_ += end - first;
  if (partsDone_ == parts_) finished_.notify_one();
  return true;
}

void ThreadTeam::help() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    started_.wait(lock, [&] { return ending_ || nextPart_ < parts_; });
    if (ending_) return;
    takePart(lock);
  }
}

void ThreadTeam::forEach(std::size_t parts, const PartWork& work) {
  if (helpers_.empty() || parts < 2) {
    eachPartInTurn(parts, work);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  parts_ = parts;
  nextPart_ = 0;
  partsDone_ = 0;
  work_ = &work;
  failure_ = nullptr;
  started_.notify_all();
  while (takePart(lock)) {
  }
  // Helpers may still be running `work`, which belongs to the caller, after the last part is
  // taken.
  finished_.wait(lock, [&] { return partsDone_ == parts_; });
  // No part is left to take: the helpers wait for the next job.
  work_ = nullptr;
  if (std::exception_ptr failure = std::exchange(failure_, nullptr))
    std::rethrow_exception(failure);
}
