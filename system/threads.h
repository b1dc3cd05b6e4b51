// Threads for work spread over the processors: how many the process may
// use, and starting them so that the run's signals still reach the thread
// that handles them.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// The hardware threads, fewer when the process may run on fewer processors
// (taskset, a cpuset), and at least 1.
unsigned usableProcessors();

// Starts `count` threads, thread i running work(i), with the asynchronous
// signals blocked in them so that those keep going to the calling thread
// (whose handlers remove what the run made); the faults a thread causes
// itself stay unblocked, so that they are reported as usual. Stops at the
// first thread that cannot be started and returns those that were.
std::vector<std::thread> startThreads(std::size_t count,
                                      const std::function<void(std::size_t)>& work);
