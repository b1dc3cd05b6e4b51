#include "system/memory_reserve.h"

#include <cstdlib>
#include <new>

namespace {

void* reserve = nullptr;

// operator new calls this when it finds no memory: once the reserve is
// gone, the exception can still be made.
void releaseReserveAndThrow() {
  std::free(reserve);
  reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

bool holdMemoryReserve() {
  if (reserve == nullptr) reserve = std::malloc(MEMORY_RESERVE_BYTES);
  if (reserve == nullptr) return false;
  std::set_new_handler(releaseReserveAndThrow);
  return true;
}
