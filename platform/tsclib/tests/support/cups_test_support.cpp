/*
 * Test support for CUPS: it finds or starts one scheduler per process and points libcups and the
 * command-line tools at it through CUPS_SERVER, then adds and removes raw queues with lpadmin and
 * offers small loopback servers that stand in for a printer or a scheduler. Run and RunOrThrow
 * execute the helper script and the tools and capture their combined output. CupsServer connects
 * only on its first call, and every later call sees the same server, reason or error. OwnScheduler
 * and SilentScheduler redirect CUPS_SERVER and libcups for their lifetime and put a server back in
 * their destructors.
 */
#include "cups_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifndef CUPS_PRIVATE_SCRIPT
#error "CUPS_PRIVATE_SCRIPT must name tests/cups-private.sh"
#endif

namespace cups_test {
namespace {

namespace fs = std::filesystem;

// exitCode stays -1 when the child ends by a signal; an exec that fails gives 127 from the child's
// _exit.
struct RunResult {
  int exitCode = -1;
  std::string output;
};

// Runs a program with its arguments (no shell), stdout and stderr together.
RunResult Run(const std::vector<std::string>& argv) {
  // Built before fork: the child of a threaded process may not allocate.
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  int pipeFds[2];
  // O_CLOEXEC keeps the pipe from leaking into other children; the dup2 copies made as stdout and
  // stderr do not carry the flag, so the program still writes to them.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execvp(args[0], args.data());
    // _exit rather than exit, so the child runs none of the parent's exit handlers and flushes
    // none of the stdio buffers it copied at fork.
    _exit(127);
  }
  // The parent must close its write end, or read would never see end of file while the child is
  // still running.
  close(pipeFds[1]);
  RunResult result;
  char buffer[4096];
  for (;;) {
    // Output is read to end of file before waitpid, so a child that fills the pipe never blocks
    // forever; EINTR retries and any other error ends the reading.
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  // Retried on EINTR so that the child is always reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Describe(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) {
    if (!text.empty()) {
      text += ' ';
    }
    text += a;
  }
  return text;
}

std::string RunOrThrow(const std::vector<std::string>& argv) {
  RunResult r = Run(argv);
  if (r.exitCode != 0) {
    throw std::runtime_error(Describe(argv) + " failed (" + std::to_string(r.exitCode) +
                             "): " + r.output);
  }
  return r.output;
}

std::string ReadFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

fs::path MakeTempFolder(const char* stem) {
  // mkdtemp replaces the six X's in place, in the string's own buffer, and creates the folder.
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  return pattern;
}

// A TCP socket, and the address of that port of 127.0.0.1 (0: any free one).
int LoopbackSocket(int port, sockaddr_in* address) {
  // Port 0 lets bind pick a free port, which getsockname then reads back.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "socket");
  }
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address->sin_port = htons(static_cast<std::uint16_t>(port));
  return fd;
}

// Closes the socket and throws the error of what failed.
[[noreturn]] void CloseAndThrow(int fd, const char* what) {
  // errno is saved first because close may overwrite it.
  const int error = errno;
  close(fd);
  throw std::system_error(error, std::generic_category(), what);
}

// A socket listening on an ephemeral port of 127.0.0.1 with that backlog; its port.
int ListenOnLoopback(int backlog, int* port) {
  sockaddr_in address;
  const int fd = LoopbackSocket(0, &address);
  socklen_t length = sizeof address;
  // The three calls run in order and stop at the first failure, and the socket is closed on any of
  // them.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseAndThrow(fd, "listener");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A socket connected to that port of 127.0.0.1.
int ConnectToLoopback(int port) {
  sockaddr_in address;
  const int fd = LoopbackSocket(port, &address);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    CloseAndThrow(fd, "connect");
  }
  return fd;
}

// A scheduler this process started because no fixture gave one; stopped at exit.
struct StartedScheduler {
  // This runs at static destruction, where a destructor must not throw, so a stop failure is
  // swallowed.
  fs::path folder;
  ~StartedScheduler() {
    if (!folder.empty()) {
      try {
        StopPrivateCups(folder);
      } catch (...) {
      }
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }
};

struct PrivateHome {
  fs::path folder;
  ~PrivateHome() {
    if (!folder.empty()) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }
};

// server is set when a scheduler is reachable, whyNot when this machine has none, and error when
// setup failed; CupsServer checks error first.
struct Connection {
  std::once_flag once;
  std::optional<std::string> server;
  std::string whyNot;
  std::string error;
  StartedScheduler own;
  PrivateHome home;
};

Connection& TheConnection() {
  static Connection connection;
  return connection;
}

void Connect(Connection& c) {
  fs::path folder;
  // A folder named by TOMEVALE_CUPS_DIR means a scheduler started outside this process; without
  // it, the process starts one of its own in a temporary folder.
  if (const char* dir = std::getenv("TOMEVALE_CUPS_DIR"); dir != nullptr && *dir != '\0') {
    folder = dir;
    if (fs::exists(folder / "unavailable")) {
      c.whyNot = "no CUPS scheduler here: " + ReadFirstLine(folder / "unavailable");
      return;
    }
    if (!fs::exists(folder / "server")) {
      c.error = "the ctest fixture \"cups\" did not start the scheduler in " +
                folder.string() + " (see its log folder)";
      return;
    }
    c.server = ReadFirstLine(folder / "server");
  } else {
    c.own.folder = MakeTempFolder("cups-test");
    // A successful exit may still leave an "unavailable" file, which is checked next.
    RunResult r = Run({"bash", CUPS_PRIVATE_SCRIPT, "--skip-if-missing", "start",
                       c.own.folder.string()});
    if (r.exitCode != 0) {
      c.error = "cups-private.sh start failed: " + r.output;
      return;
    }
    if (fs::exists(c.own.folder / "unavailable")) {
      c.whyNot = "no CUPS scheduler here: " + ReadFirstLine(c.own.folder / "unavailable");
      return;
    }
    c.server = ReadFirstLine(c.own.folder / "server");
  }
  // libcups reads these once, at its first call.
  c.home.folder = MakeTempFolder("cups-test-home");
  // A private HOME keeps per-user settings in the real home from reaching the tests; unsetting
  // PRINTER and LPDEST stops those variables from choosing a default destination.
  setenv("HOME", c.home.folder.c_str(), 1);
  setenv("CUPS_SERVER", c.server->c_str(), 1);
  unsetenv("PRINTER");
  unsetenv("LPDEST");
}

}  // namespace

std::optional<std::string> CupsServer(std::string* whyNot) {
  Connection& c = TheConnection();
  // Exceptions are caught inside, so the once_flag counts as done; the stored error is then
  // rethrown on this call and on every later one.
  std::call_once(c.once, [&] {
    try {
      Connect(c);
    } catch (const std::exception& e) {
      c.error = e.what();
    }
  });
  if (!c.error.empty()) {
    throw std::runtime_error(c.error);
  }
  // whyNot is written only when there is no server and the caller passed a place for it.
  if (!c.server && whyNot != nullptr) {
    *whyNot = c.whyNot;
  }
  return c.server;
}

std::string StartPrivateCups(const fs::path& folder) {
  std::string out = RunOrThrow({"bash", CUPS_PRIVATE_SCRIPT, "start", folder.string()});
  const std::string server = ReadFirstLine(folder / "server");
  // ReadFirstLine gives empty text when the file is missing, which counts as no server.
  if (server.empty()) {
    throw std::runtime_error("cups-private.sh start wrote no server: " + out);
  }
  return server;
}

void StopPrivateCups(const fs::path& folder) {
  RunOrThrow({"bash", CUPS_PRIVATE_SCRIPT, "stop", folder.string()});
}

std::string UniqueQueueName(std::string_view stem) {
  static std::atomic<int> counter{0};
  // The process id and the counter keep names apart between test processes that share one
  // scheduler and within one process; for example stem "q" gives "q_4242_1", then "q_4242_2".
  return std::string(stem) + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

namespace {
void Lpadmin(std::vector<std::string> args) {
  // Calling CupsServer first also makes sure CUPS_SERVER names the scheduler before lpadmin reads
  // it.
  if (!CupsServer()) {
    throw std::runtime_error("no CUPS scheduler for lpadmin");
  }
  args.insert(args.begin(), "lpadmin");
  RunOrThrow(args);
}
}  // namespace

void AddRawQueue(const std::string& name, int port) {
  // No -m: a queue without a driver passes documents through unchanged.
  Lpadmin({"-p", name, "-v", "socket://127.0.0.1:" + std::to_string(port), "-E"});
}

void DeleteQueue(const std::string& name) { Lpadmin({"-x", name}); }

void SetDefault(const std::string& name) { Lpadmin({"-d", name}); }

void SetOption(const std::string& name, const std::string& option) {
  Lpadmin({"-p", name, "-o", option});
}

OwnScheduler::OwnScheduler() {
  const std::optional<std::string> shared = CupsServer();
  if (!shared) {
    throw std::runtime_error("no CUPS scheduler here to start one of the test's own");
  }
  // Kept so that the destructor can point back at the shared scheduler.
  shared_ = *shared;
  folder_ = MakeTempFolder("cups-own");
  std::string server;
  try {
    server = StartPrivateCups(folder_);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    throw;
  }
  // The tools read the variable; libcups read it once and takes the new server here.
  setenv("CUPS_SERVER", server.c_str(), 1);
  cupsSetServer(server.c_str());
}

OwnScheduler::~OwnScheduler() {
  // Clients are pointed back at the shared scheduler before this one stops.
  setenv("CUPS_SERVER", shared_.c_str(), 1);
  cupsSetServer(shared_.c_str());
  try {
    StopPrivateCups(folder_);
  } catch (...) {
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

RawQueue::RawQueue(std::string_view stem, int port) : name_(UniqueQueueName(stem)) {
  AddRawQueue(name_, port);
}

RawQueue::~RawQueue() {
  try {
    DeleteQueue(name_);
  } catch (...) {
  }
}

OneJobListener::OneJobListener() {
  // Backlog 1, because the listener takes a single connection.
  listenFd_ = ListenOnLoopback(1, &port_);
  // The thread starts only after listenFd_ and port_ are set, since Run reads them.
  thread_ = std::thread([this] { Run(); });
}

OneJobListener::~OneJobListener() {
  // Run checks stop_ at least every 50 ms, so join returns soon after.
  stop_ = true;
  thread_.join();
  close(listenFd_);
}

void OneJobListener::Run() {
  // Polls in short steps so that the destructor can always end the thread.
  constexpr int kStepMs = 50;
  int fd = -1;
  while (!stop_ && fd < 0) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, kStepMs) > 0) {
      fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
  }
  if (fd < 0) {
    return;
  }
  connected_ = true;
  std::string data;
  char buffer[65536];
  // Data is read until the peer closes the connection (read gives 0), an error occurs, or the
  // listener is stopped.
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kStepMs) <= 0) {
      continue;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  std::lock_guard<std::mutex> guard(lock_);
  received_ = std::move(data);
  // done_ is set only when reading ended without stop_, so a stopped listener never satisfies
  // Wait.
  done_ = !stop_;
  doneChanged_.notify_all();
}

std::optional<std::string> OneJobListener::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  // Gives nothing when no finished job arrives in time; for example Wait(2000ms) with no sender
  // returns nullopt after about two seconds. The data is returned as a copy made under the lock.
  if (!doneChanged_.wait_for(guard, timeout, [this] { return done_; })) {
    return std::nullopt;
  }
  return received_;
}

SilentScheduler::SilentScheduler(Silence silence) {
  int port = 0;
  // Answer accepts every connection and never replies to any of them.
  if (silence == Silence::Answer) {
    listenFd_ = ListenOnLoopback(16, &port);
    thread_ = std::thread([this] { Run(); });
  } else {
    // Never accepted: one connection fills a queue of none pending, and the system drops
    // every later attempt, which then waits for an answer to its connection request.
    listenFd_ = ListenOnLoopback(0, &port);
    try {
      held_.push_back(ConnectToLoopback(port));
    } catch (...) {
      close(listenFd_);
      throw;
    }
  }
  // Kept so that the destructor can restore it, or unset it when there was none.
  if (const char* server = std::getenv("CUPS_SERVER")) {
    previous_ = server;
  }
  const std::string server = "127.0.0.1:" + std::to_string(port);
  setenv("CUPS_SERVER", server.c_str(), 1);
  cupsSetServer(server.c_str());
}

SilentScheduler::~SilentScheduler() {
  if (previous_) {
    setenv("CUPS_SERVER", previous_->c_str(), 1);
    cupsSetServer(previous_->c_str());
  } else {
    unsetenv("CUPS_SERVER");
    // A null server sends libcups back to its default.
    cupsSetServer(nullptr);
  }
  // The thread is stopped and joined before held_ is read, because Run appends to held_ and the
  // join ends those writes.
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  for (int fd : held_) {
    close(fd);
  }
  close(listenFd_);
}

void SilentScheduler::Run() {
  // Polls in short steps so that the destructor can always end the thread.
  constexpr int kStepMs = 50;
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, kStepMs) > 0) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        held_.push_back(fd);
        ++accepted_;
      }
    }
  }
}

void SendToPort(int port, std::string_view bytes) {
  const int fd = ConnectToLoopback(port);
  while (!bytes.empty()) {
    // write may send fewer bytes than asked, so the rest goes out on the next pass.
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      close(fd);
      throw std::system_error(error, std::generic_category(), "write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  close(fd);
}

}  // namespace cups_test
