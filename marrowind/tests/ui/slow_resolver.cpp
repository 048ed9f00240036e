// A slow name lookup for a program under test, preloaded into it (LD_PRELOAD). A lookup
// of the name SLOW_RESOLVER_NAME leaves the mark SLOW_RESOLVER_DIR/lookup, then waits
// SLOW_RESOLVER_MS milliseconds (3000 unless set) before the real lookup. A process that
// runs its exit destructors while such a lookup is still under way leaves the mark
// SLOW_RESOLVER_DIR/exit-during-lookup: static objects were destroyed while a thread
// was still inside the lookup, and would go on to run code after them.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::atomic<int> underWay{0};

void Mark(const char* name) {
  const char* dir = std::getenv("SLOW_RESOLVER_DIR");
  if (dir == nullptr) return;
  const std::string path = std::string(dir) + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  static const auto real = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (real == nullptr) return EAI_SYSTEM;
  const char* slow = std::getenv("SLOW_RESOLVER_NAME");
  if (node != nullptr && slow != nullptr && std::strcmp(node, slow) == 0) {
    ++underWay;
    Mark("lookup");
    const char* ms = std::getenv("SLOW_RESOLVER_MS");
    const long wait = ms != nullptr ? std::atol(ms) : 3000;
    timespec left{wait / 1000, (wait % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    --underWay;
  }
  return real(node, service, hints, res);
}

__attribute__((destructor)) static void CheckAtExit() {
  if (underWay.load() > 0) Mark("exit-during-lookup");
}
