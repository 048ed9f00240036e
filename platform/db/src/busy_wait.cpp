#include "busy_wait.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "backend.h"
#include "platform/db.h"

namespace platform::db {
namespace {

thread_local BusyWait threadBusyWait;

// Helpers of opens given up that are still inside the driver.
std::atomic<int> abandonedOpens{0};

}  // namespace

void SetThreadBusyWait(BusyWait wait) { threadBusyWait = std::move(wait); }

int AbandonedOpens() { return abandonedOpens.load(); }

namespace detail {

bool HasBusyWait() { return static_cast<bool>(threadBusyWait); }

bool BusyStep(std::chrono::milliseconds step) {
  if (!threadBusyWait) {
    std::this_thread::sleep_for(step);
    return true;
  }
  // A copy: the wait may run code that sets the thread's wait anew. It runs inside
  // SQLite's C code, which no exception may cross: one gives the wait up.
  BusyWait wait = threadBusyWait;
  try {
    return wait(step);
  } catch (...) {
    return false;
  }
}

std::unique_ptr<Backend> OpenWhileWaiting(std::function<std::unique_ptr<Backend>()> open,
                                          const std::string& givenUp) {
  if (!HasBusyWait()) return open();
  struct Attempt {
    std::mutex mu;
    bool ended = false, abandoned = false;
    std::unique_ptr<Backend> backend;
    std::exception_ptr error;
  };
  auto attempt = std::make_shared<Attempt>();
  try {
    std::thread([attempt, open = std::move(open)]() mutable {
      std::unique_ptr<Backend> backend;
      std::exception_ptr error;
      try {
        backend = open();
      } catch (...) {
        error = std::current_exception();
      }
      open = nullptr;
      std::unique_lock lock(attempt->mu);
      if (!attempt->abandoned) {
        attempt->backend = std::move(backend);
        attempt->error = error;
        attempt->ended = true;
        return;
      }
      lock.unlock();
      // Nobody takes it: closed here, and everything of the helper's freed before it
      // counts as ended, so that nothing of it runs once the count is read as none.
      backend.reset();
      error = nullptr;
      attempt.reset();
      --abandonedOpens;
    }).detach();
  } catch (const std::system_error& e) {
    throw DbError(std::string("cannot start the connection's thread: ") + e.what());
  }
  for (;;) {
    {
      std::lock_guard lock(attempt->mu);
      if (attempt->ended) break;
    }
    if (!BusyStep(kBusyStep)) {
      std::lock_guard lock(attempt->mu);
      if (attempt->ended) break;  // it ended meanwhile: nothing is left to give up
      attempt->abandoned = true;
      ++abandonedOpens;
      throw DbError(givenUp);
    }
  }
  if (attempt->error) std::rethrow_exception(attempt->error);
  return std::move(attempt->backend);
}

}  // namespace detail
}  // namespace platform::db
