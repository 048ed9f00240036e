/*
 * Trace lines go to a test's sink when one is set, else prefixed to standard error; one mutex
 * serializes writing and swapping the sink.
 */
#include "marrowind/core/trace.h"

#include <iostream>
#include <mutex>

namespace marrowind {
namespace {

std::mutex mu;
std::function<void(const std::string&)> sink;

}  // namespace

void Trace(std::string_view line) {
  std::lock_guard lock(mu);
  if (sink) {
    sink(std::string(line));
    return;
  }
  // The whole line is built first, so it goes out in one insertion and is flushed at once.
  std::cerr << ("marrowind: " + std::string(line) + "\n") << std::flush;
}

void SetTraceSink(std::function<void(const std::string&)> s) {
  std::lock_guard lock(mu);
  sink = std::move(s);
}

}  // namespace marrowind
