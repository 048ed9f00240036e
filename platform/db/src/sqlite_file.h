// The SQLite file behind a connection as it stands on disk: whether the path still
// names the file that is open, and whether the database can be written.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

struct sqlite3;

namespace platform::db::detail {

class SqliteFile {
 public:
  // Before the file is opened: the file that the path names now.
  explicit SqliteFile(std::filesystem::path path);
  // Once it is open: a file put at the path meanwhile leaves no identity to compare
  // with, so the next look finds the file changed and a new connection sorts it out.
  void Opened();
  // What keeps the connection `db` from serving this path as when it was opened; empty
  // when nothing does. Names the file and the cause.
  std::string Problem(sqlite3* db) const;

 private:
  struct Identity {
    dev_t device;
    ino_t inode;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  static std::optional<Identity> IdentityOf(const std::filesystem::path& path);

  std::filesystem::path path_;
  std::optional<Identity> opened_;
};

}  // namespace platform::db::detail
