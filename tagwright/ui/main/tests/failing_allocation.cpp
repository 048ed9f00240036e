/*
 * Replaces every global operator new and delete with malloc, aligned_alloc and free, and lets a
 * test make one chosen allocation fail with std::bad_alloc. WatchAllocations sets thread-local
 * counters. Allocate and AllocateAligned check those counters before each request, and
 * StopWatchingAllocations switches counting off and returns the count. Only requests of exactly
 * the watched size, made by the thread that called WatchAllocations, are counted, so a test must
 * watch, run the code and stop on one thread.
 */
#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace tagwright::testing {
namespace {

// Only the thread that watches counts: Qt's and the printer listener's threads allocate
// at any time.
thread_local std::size_t watchedSize = 0;
// Watched-size allocations since WatchAllocations. It is incremented before the comparison, so the
// failing allocation is counted too.
thread_local int counted = 0;
// With 0 nothing fails, because counted is at least 1 once it has been incremented.
thread_local int failAtCount = 0;

void* Allocate(std::size_t size) {
  // With WatchAllocations(1501, 3) the third 1501-byte request throws. Later ones make counted 4,
  // 5 and so on, which never equals 3 again, so the failure happens once.
  if (watchedSize != 0 && size == watchedSize && ++counted == failAtCount) {
    throw std::bad_alloc();
  }
  // A zero-byte request still gets its own non-null block, as operator new must return one.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  if (watchedSize != 0 && size == watchedSize && ++counted == failAtCount) {
    throw std::bad_alloc();
  }
  // aligned_alloc wants a size that is a multiple of the alignment. For example, 100 bytes at 64
  // becomes (100 + 63) / 64 * 64 = 128.
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// Counting restarts from zero each time watching begins.
void WatchAllocations(std::size_t size, int failAt) {
  counted = 0;
  failAtCount = failAt;
  watchedSize = size;
}

// A zero watchedSize turns counting off in both allocators. The count is returned as it stood, the
// failed allocation included.
int StopWatchingAllocations() {
  watchedSize = 0;
  failAtCount = 0;
  return counted;
}

}  // namespace tagwright::testing

// Every form of the global operators is replaced, so that each allocation and its release
// meet the same allocator (the sanitizers check that they do).
using tagwright::testing::Allocate;
using tagwright::testing::AllocateAligned;

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms turn a watched failure into a null return, as an exhausted heap would.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Every form releases with free, matching malloc and aligned_alloc. Memory from aligned_alloc is
// also released with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
