#include "system/memory_reserve.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Taken once: threads that run out of memory at once release it once.
std::atomic<void*> reserve = nullptr;

// operator new calls this when it finds no memory: once the reserve is
// gone, the exception can still be made.
void releaseReserveAndThrow() {
  std::free(reserve.exchange(nullptr));
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

bool holdMemoryReserve() {
  if (reserve.load() == nullptr) reserve.store(std::malloc(MEMORY_RESERVE_BYTES));
  if (reserve.load() == nullptr) return false;
  std::set_new_handler(releaseReserveAndThrow);
  return true;
}
