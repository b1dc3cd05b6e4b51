#include "anipack/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

struct Prepared {
  std::uint32_t frame = 0;
  std::size_t worker = 0;
};

// Every frame is prepared once and handed over in order, on one thread and
// on several, each by a worker in range.
TEST(ReadAhead, EveryFrameOnceInOrderWhateverTheThreads) {
  for (unsigned threads : {1u, 2u, 7u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> prepared(300);
    ReadAhead<Prepared> ahead(5, 300, threads,
                              [&](std::uint32_t frame, std::size_t worker, Prepared& into) {
                                ++prepared[frame];
                                into = {frame, worker};
                              });
    for (std::uint32_t frame = 5; frame < 300; ++frame) {
      const Prepared got = ahead.take(frame);
      EXPECT_EQ(got.frame, frame);
      EXPECT_LT(got.worker, threads);
    }
    for (std::uint32_t frame = 0; frame < 300; ++frame)
      EXPECT_EQ(prepared[frame].load(), frame < 5 ? 0 : 1) << frame;
  }
}

// What preparing a frame throws comes out of taking that frame, not before;
// a run that stops early ends its threads.
TEST(ReadAhead, AFailureComesInItsTurnAndAnEarlyStopEndsTheThreads) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ReadAhead<Prepared> ahead(0, 1000, threads,
                              [&](std::uint32_t frame, std::size_t, Prepared& into) {
                                if (frame == 20) throw std::runtime_error("frame 20");
                                into.frame = frame;
                              });
    for (std::uint32_t frame = 0; frame < 20; ++frame) EXPECT_EQ(ahead.take(frame).frame, frame);
    EXPECT_THROW(ahead.take(20), std::runtime_error);
  }
}

// No more than the window is prepared ahead of the frame taken.
TEST(ReadAhead, NoMoreThanTheWindowAhead) {
  constexpr unsigned THREADS = 3;
  std::atomic<std::uint32_t> furthest{0};
  ReadAhead<Prepared> ahead(0, 500, THREADS, [&](std::uint32_t frame, std::size_t, Prepared&) {
    std::uint32_t seen = furthest.load();
    while (frame > seen && !furthest.compare_exchange_weak(seen, frame)) {
    }
  });
  for (std::uint32_t frame = 0; frame < 500; ++frame) {
    ahead.take(frame);
    EXPECT_LT(furthest.load(), frame + 1 + FRAMES_IN_FLIGHT_PER_THREAD * THREADS);
  }
}

// A team does every part once, whatever its size, and what a part throws
// comes out of the job, after which the team takes the next.
TEST(ThreadTeam, EveryPartOnceAndAFailureAtTheEnd) {
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    ThreadTeam team(threads);
    for (std::size_t parts : {0u, 1u, 7u, 500u}) {
      std::vector<std::atomic<int>> done(parts);
      team.forEach(parts, [&](std::size_t part) { ++done[part]; });
      for (std::size_t part = 0; part < parts; ++part) EXPECT_EQ(done[part].load(), 1) << part;
    }
    std::atomic<int> done{0};
    EXPECT_THROW(team.forEach(100,
                              [&](std::size_t part) {
                                ++done;
                                if (part == 40) throw std::runtime_error("part 40");
                              }),
                 std::runtime_error);
    EXPECT_GE(done.load(), 41);
    done = 0;
    team.forEach(100, [&](std::size_t) { ++done; });
    EXPECT_EQ(done.load(), 100);
  }
}

}  // namespace
