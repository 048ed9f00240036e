#include "sqlite_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::db::detail {

SqliteFile::SqliteFile(std::filesystem::path path) : path_(std::move(path)), opened_(IdentityOf(path_)) {}

void SqliteFile::Opened() {
  if (IdentityOf(path_) != opened_) opened_.reset();
}

std::optional<SqliteFile::Identity> SqliteFile::IdentityOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

std::string SqliteFile::Problem(sqlite3* db) const {
  const std::string file = "the database file " + path_.string();
  // SQLite's own look (the inode of its open file against the path it resolved) and
  // ours (the path as named, through any symbolic link).
  int moved = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) moved = 0;
  const std::optional<Identity> now = IdentityOf(path_);
  if (!now) return file + " is gone (deleted or moved away)";
  if (moved || !opened_ || *now != *opened_) return file + " is another file now (replaced)";
  if (sqlite3_db_readonly(db, "main") == 1) return file + " is open read-only";
  // The effective user's rights, as SQLite meets them when it writes: the file, and
  // the folder where its journal is made.
  if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
    return file + " cannot be written: " + std::strerror(errno);
  }
  const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : ".";
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return "the folder of " + file + " cannot be written: " + std::strerror(errno);
  }
  return {};
}

}  // namespace platform::db::detail
