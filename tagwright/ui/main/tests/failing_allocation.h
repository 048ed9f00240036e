// Running out of memory at a chosen allocation: this test program replaces the global
// operator new and delete, and a test can make one allocation of a given size, made by
// the thread that asks, throw std::bad_alloc as an exhausted heap would.
#pragma once

#include <cstddef>

namespace tagwright::testing {

// From now on counts the allocations of exactly size bytes made by the calling thread;
// the failAt-th of them (from 1) throws std::bad_alloc, once. failAt 0 only counts.
void WatchAllocations(std::size_t size, int failAt = 0);
// Stops watching and gives the number of allocations counted, the failed one included.
int StopWatchingAllocations();

}  // namespace tagwright::testing
