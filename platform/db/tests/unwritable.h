// A file or folder that this process cannot write while the object lives, also when
// the process runs as root, whom file modes do not stop: another user loses the
// write bits; root gives the path the immutable attribute (as chattr +i does), which
// needs CAP_LINUX_IMMUTABLE and a file system that keeps it (ext4, xfs, btrfs, and
// tmpfs since Linux 6.0). Made() says whether the path is unwritable now; a test
// skips without it.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace db_test {

class Unwritable {
 public:
  explicit Unwritable(std::filesystem::path path) : path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return;
    mode_ = st.st_mode & 07777;
    if (::geteuid() != 0) {
      if (::chmod(path_.c_str(), mode_ & ~static_cast<mode_t>(0222)) == 0) changed_ = Mode::Bits;
    } else if (SetImmutable(true)) {
      changed_ = Mode::Immutable;
    }
  }
  ~Unwritable() { Undo(); }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;

  bool Made() const {
    return changed_ != Mode::None && ::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0;
  }
  // What a skipped test says.
  static std::string Why() {
    return ::geteuid() == 0 ? "root cannot set the immutable attribute here (CAP_LINUX_IMMUTABLE or the file system)"
                            : "the file mode could not be changed";
  }

  void Undo() {
    if (changed_ == Mode::Bits) ::chmod(path_.c_str(), mode_);
    if (changed_ == Mode::Immutable) SetImmutable(false);
    changed_ = Mode::None;
  }

 private:
  enum class Mode { None, Bits, Immutable };

  bool SetImmutable(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::filesystem::path path_;
  mode_t mode_ = 0;
  Mode changed_ = Mode::None;
};

}  // namespace db_test
