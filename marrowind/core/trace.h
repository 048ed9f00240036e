// The administrator's trace: one line on standard error (the systemd journal of the
// service) when a condition begins that keeps journal rows from leaving, and after the
// start-up's connection failure its reason. Nothing else is logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace marrowind {

// Writes "marrowind: " + line as one whole line; safe from both threads.
void Trace(std::string_view line);

// Tests take the lines (without the prefix) instead of standard error; an empty
// function gives them back to standard error.
void SetTraceSink(std::function<void(const std::string&)> sink);

}  // namespace marrowind
