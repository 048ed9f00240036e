// What a database backend gives the connection and its record sets. A backend
// serves one connection; the connection's lock is held around every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db.h"
#include "record_set.h"

namespace platform::db::detail {

struct ResultSet {
  bool hasColumns = false;
  std::vector<ColumnInfo> columns;
  RecordSet rows;                        // each value in the form of its column's type
  std::int64_t changes = 0;              // rows changed by the whole text
};

// Rows to delete from one table, each given by the values of the table's key.
struct DeleteBatch {
  std::string database, schema, table;
  std::vector<std::string> keyColumns;
  std::vector<FieldType> keyTypes;  // of the key columns, in the same order
  std::vector<std::vector<Value>> keys;
};

// Rows of a table without a key to delete: each row once, found by the values that
// a record set read from the table's columns.
struct ValueDelete {
  std::string database, schema, table;
  std::vector<ColumnInfo> columns;  // as the record set read them; baseColumn names each
  RecordSet rows;                    // one cell for each of those columns, as read
};

// The rows of a ValueDelete that have found a stored row of their own, as stored rows
// are read one by one.
class ValueMatch {
 public:
  explicit ValueMatch(const RecordSet& wanted) : wanted_(wanted), taken_(wanted.Rows(), false), left_(wanted.Rows()) {}
  bool Done() const { return left_ == 0; }
  // Whether the stored row (the first of `stored`) is alike to a row that has none
  // yet; that row then has it.
  bool Take(const RecordSet& stored) {
    for (size_t i = 0; i < taken_.size(); ++i) {
      if (!taken_[i] && wanted_.SameRow(i, stored, 0)) {
        taken_[i] = true;
        --left_;
        return true;
      }
    }
    return false;
  }

 private:
  const RecordSet& wanted_;
  std::vector<bool> taken_;
  size_t left_;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs a text of one or more statements; several run as one transaction, rolled
  // back whole on an error. With wantRows the first statement that returns columns
  // gives the result set, and a text that returns none is an error that changes
  // nothing. Throws DbError.
  virtual ResultSet Run(std::string_view sql, bool wantRows) = 0;

  // Columns of the table's primary key in key order; empty when it has none.
  virtual std::vector<std::string> PrimaryKey(const std::string& database, const std::string& schema,
                                              const std::string& table) = 0;

  // Deletes every row of the batch in one transaction; all or nothing.
  virtual void Delete(const DeleteBatch& batch) = 0;

  // For each row given, deletes one row of the table (none when none is left) whose
  // columns hold its values as the record set would read them; in one transaction,
  // all or nothing. Two rows given alike delete two rows.
  virtual void DeleteByValues(const ValueDelete& batch) = 0;

  virtual void SetBusyTimeout(std::chrono::milliseconds timeout) = 0;

  // Connection::SourceProblem; a server's database has none to tell.
  virtual std::string SourceProblem() { return {}; }
};

// Opens an existing SQLite database file and reads it once; throws DbError.
std::unique_ptr<Backend> OpenSqlite(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout);

struct OdbcOptions {
  std::chrono::seconds loginTimeout{15};
  std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout;
  std::string target;  // what the messages name: "SQL Server LIBSRV", "ODBC data source"
  // Connect through the wide function: for FreeTDS, which reads values beyond ASCII
  // right only there; a driver without wide functions would get them through ASCII.
  bool wideConnect = false;
};

// Connects through unixODBC with an ODBC connection string; throws DbError. The
// error texts never hold the connection string, which may carry a password.
std::unique_ptr<Backend> OpenOdbc(const std::string& connectionString, const OdbcOptions& options);

}  // namespace platform::db::detail
