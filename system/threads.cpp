/*
 * Counts the processors this process may run on, and starts threads that inherit a mask holding
 * signals back, so that other threads receive them.
 */
#include "system/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <new>
#include <system_error>

unsigned usableProcessors() {
  unsigned threads = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    // The smaller count wins: 16 processors with 4 allowed give 4. A 0 from hardware_concurrency
    // means unknown.
    if (count > 0 && (threads == 0 || static_cast<unsigned>(count) < threads))
      threads = static_cast<unsigned>(count);
  }
  return std::max(threads, 1u);
}

std::vector<std::thread> startThreads(std::size_t count,
                                      const std::function<void(std::size_t)>& work) {
  std::vector<std::thread> threads;
  sigset_t all, previous;
  sigfillset(&all);
  // Blocking a fault that the thread itself raises has undefined results, so these stay
  // deliverable.
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, fault);
  pthread_sigmask(SIG_BLOCK, &all, &previous);  // a new thread inherits the mask
  try {
    threads.reserve(count);
    // If the fifth of eight fails to start, the four running are returned; callers must go by the
    // vector's size, possibly 0.
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([work, i] { work(i); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return threads;
}
