/*
 * Replaces the global operator new so that a test can make one large enough allocation throw.
 */
#include "fail_allocation.h"

#include <cstdlib>
#include <new>

std::atomic<std::size_t> wrapper_test_fail_allocation_from{0};

void* operator new(std::size_t size) {
  std::size_t armed = wrapper_test_fail_allocation_from.load();
  // The exchange to 0 disarms the switch, so only one thread fails.
  if (armed != 0 && size >= armed && wrapper_test_fail_allocation_from.compare_exchange_strong(armed, 0)) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
