// The calling thread's way of waiting (SetThreadBusyWait), for the backends and the
// connection's lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform::db::detail {

class Backend;

// The step a wait takes between two looks at what it waits for.
inline constexpr std::chrono::milliseconds kBusyStep{10};

// True when the calling thread has set a BusyWait.
bool HasBusyWait();

// One step of the calling thread's wait, at most `step` long; false when the wait is
// given up. Sleeps the step without a BusyWait.
bool BusyStep(std::chrono::milliseconds step);

// Opens a backend with `open` on a helper thread while the calling thread waits through
// its BusyWait: for a driver whose connect cannot be interrupted and may wait long for a
// server that never answers. Without a BusyWait `open` runs on the calling thread. A
// wait given up throws DbError(givenUp) at once; the helper is left to end by itself
// (the driver's own time limit) and closes what it opened. `open` must own all it uses.
std::unique_ptr<Backend> OpenWhileWaiting(std::function<std::unique_ptr<Backend>()> open,
                                          const std::string& givenUp);

}  // namespace platform::db::detail
