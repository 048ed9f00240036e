#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace platform::files {
namespace {

std::error_code LastError() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

StepHook& Hook() {
  static StepHook hook;
  return hook;
}

// The hook's error for a step, or none.
std::error_code Injected(Step step, const fs::path& path) {
  const StepHook& hook = Hook();
  return hook ? hook(step, path) : std::error_code();
}

// A new file at path, or -1 with the error. O_EXCL: created here or not at all; never
// a file that is already there, nor one that a symbolic link of that name points to.
int Create(const fs::path& path, std::error_code& ec) {
  ec = Injected(Step::Create, path);
  if (ec) return -1;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) ec = LastError();
  return fd;
}

std::error_code WriteAll(int fd, const fs::path& path, std::string_view data) {
  while (!data.empty()) {
    if (std::error_code ec = Injected(Step::Write, path)) return ec;
    errno = 0;
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LastError();
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::error_code Flush(int fd, Step step, const fs::path& path) {
  if (std::error_code ec = Injected(step, path)) return ec;
  return ::fsync(fd) == 0 ? std::error_code() : LastError();
}

// Closes the file; ec keeps the first error of the write.
void Close(int fd, const fs::path& path, std::error_code& ec) {
  std::error_code closed = Injected(Step::Close, path);
  errno = 0;
  if (::close(fd) != 0 && !closed) closed = LastError();
  if (!ec) ec = closed;
}

std::error_code Remove(const fs::path& path) {
  if (std::error_code ec = Injected(Step::Remove, path)) return ec;
  return ::unlink(path.c_str()) == 0 ? std::error_code() : LastError();
}

// The folder that holds path flushed, so that a rename in it is on the disk.
std::error_code FlushFolder(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (std::error_code ec = Injected(Step::FlushFolder, folder)) return ec;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  errno = 0;
  std::error_code ec;
  // EINVAL: a file system that cannot flush a folder, and has nothing to flush there.
  if (::fsync(fd) != 0 && errno != EINVAL) ec = LastError();
  ::close(fd);
  return ec;
}

// A name beside path for a temporary of its own: path's name, ".tmp-" and six random
// letters or digits, as mkstemp makes them, the name cut so that the whole fits.
fs::path TemporaryBeside(const fs::path& path) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kRandom = 6;
  std::string name = path.filename().string();
  name.resize(std::min(name.size(), size_t{NAME_MAX} - kMark.size() - kRandom));
  name += kMark;
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  for (size_t i = 0; i < kRandom; ++i) name += kChars[pick(random)];
  return path.parent_path() / name;
}

}  // namespace

void SetStepHookForTesting(StepHook hook) { Hook() = std::move(hook); }

std::error_code WriteNewFile(const fs::path& path, std::string_view data) {
  std::error_code ec;
  int fd = Create(path, ec);
  if (fd < 0 && ec == std::errc::file_exists) {
    // Whatever stands at the name goes (a name that went meanwhile is no error), and
    // the name is created again; a folder stays, and the second create fails. Tried
    // only now: most names written are new, and then this costs no call.
    ec = Remove(path);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::is_a_directory) return ec;
    fd = Create(path, ec);
  }
  if (fd < 0) return ec;
  ec = WriteAll(fd, path, data);
  Close(fd, path, ec);
  if (ec) Remove(path);
  return ec;
}

std::error_code ReplaceFile(const fs::path& path, std::string_view data, Durability durability) {
  // A name that another write took meanwhile is passed over for the next one.
  constexpr int kTries = 100;
  std::error_code ec;
  fs::path temp;
  int fd = -1;
  for (int tries = 1; fd < 0; ++tries) {
    temp = TemporaryBeside(path);
    fd = Create(temp, ec);
    if (fd < 0 && (ec != std::errc::file_exists || tries == kTries)) return ec;
  }
  const bool durable = durability == Durability::Durable;
  ec = WriteAll(fd, temp, data);
  if (!ec && durable) ec = Flush(fd, Step::FlushFile, temp);
  Close(fd, temp, ec);
  if (!ec) {
    ec = Injected(Step::Rename, temp);
    if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = LastError();
  }
  if (ec) {
    Remove(temp);
    return ec;
  }
  return durable ? FlushFolder(path) : std::error_code();
}

std::error_code AppendFile(const fs::path& path, std::string_view data, std::uintmax_t emptyAbove) {
  // The size as the open file tells it, so the check and the write see the same file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return LastError();
  std::error_code ec;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > emptyAbove &&
      ::ftruncate(fd, 0) != 0) {
    ec = LastError();
  }
  while (!ec && !data.empty()) {
    errno = 0;
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ec = LastError();
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  errno = 0;
  if (::close(fd) != 0 && !ec) ec = LastError();
  return ec;
}

const std::error_category& NotRegularCategory() {
  class Category final : public std::error_category {
   public:
    const char* name() const noexcept override { return "platform.files"; }
    std::string message(int) const override { return "not a regular file"; }
  };
  static const Category category;
  return category;
}

std::error_code NotRegularFile() { return {1, NotRegularCategory()}; }

std::optional<RegularFile> RegularFile::Open(const fs::path& path) {
  std::error_code ignored;
  return Open(path, ignored);
}

std::optional<RegularFile> RegularFile::Open(const fs::path& path, std::error_code& error) {
  error.clear();
  // A look at the name first, so that no device is ever opened (some act on an open);
  // then the open itself cannot wait (O_NONBLOCK: a pipe put at the name in between
  // opens at once), and the open file is looked at again. O_NONBLOCK does nothing to
  // the reads of a regular file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = LastError();
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = NotRegularFile();
    return std::nullopt;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = LastError();
    return std::nullopt;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISREG(st.st_mode) ? LastError() : NotRegularFile();
    ::close(fd);
    return std::nullopt;
  }
  return RegularFile(fd, static_cast<std::uintmax_t>(st.st_size));
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RegularFile::ReadAt(char* buf, std::size_t n, std::uintmax_t at) const {
  while (n > 0) {
    const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uintmax_t>(got);
  }
  return true;
}

}  // namespace platform::files
