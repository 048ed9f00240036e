// Resident memory of the running process, as the benchmarks read it from
// /proc/self/status.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

// The value of a line of /proc/self/status such as "VmRSS:", in KiB; -1 without it.
inline long StatusKib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  }
  return -1;
}

// Gives freed memory back and starts the peak anew from what is resident now, which it
// returns.
inline long ResetPeakRss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKib("VmRSS:");
}

inline long PeakRssKib() { return StatusKib("VmHWM:"); }

}  // namespace bench
