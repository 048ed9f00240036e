/*
 * Connection turns a data-source text into a backend: "sqlite:" names a file, "odbc:" carries a
 * connection string, and anything else is a SQL Server name. Every backend call runs under the
 * connection's recursive mutex, which LockForCall lets a thread with a BusyWait give up on. Query
 * copies a whole result into a RecordSet and walks it with a cursor, while Field converts the
 * current row's cell. Deleting only marks a row: skip_ hides it and pending_ lists it until
 * UpdateBatch sends the batch to the backend or CancelBatch brings the rows back.
 */
#include "platform/db.h"

#include <filesystem>

#include "backend.h"
#include "busy_wait.h"
#include "odbc_mapping.h"
#include "platform/module.h"
#include "platform/text.h"
#include "record_set.h"
#include "values.h"

namespace platform::db {
namespace {

// Both prefixes are compared without regard to case, so "SQLite:" and "ODBC:" select the same
// backends.
constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::string_view kOdbcPrefix = "odbc:";

// A source shorter than the prefix never matches.
bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && platform::text::EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Taken from the connection's settings at each Open; the connect limit reaches only the ODBC
// backend, while the busy limit reaches both backends.
struct Timeouts {
  std::chrono::milliseconds busy;
  std::chrono::seconds connect;
};

// The backend that a data source names.
std::unique_ptr<detail::Backend> OpenBackend(const ConnectionParams& p, const Timeouts& t) {
  // The cases are tried in order, and a source that matches neither prefix is a SQL Server name.
  // For example, "sqlite:data/app.db" gives the relative file data/app.db, which then lies in the
  // program folder and not in the working folder.
  std::string_view source = p.server;
  if (HasPrefix(source, kSqlitePrefix)) {
    std::filesystem::path file(std::string(source.substr(kSqlitePrefix.size())));
    if (file.empty()) throw DbError("no database file named in the data source \"" + p.server + "\"");
    if (file.is_relative()) {
      try {
        file = platform::module::ProgramFolder() / file;
      } catch (const std::exception& e) {
        throw DbError(std::string("cannot find the program folder for ") + p.server + ": " + e.what());
      }
    }
    // SQLite opens on the calling thread, with no helper thread, so a BusyWait cannot give up the
    // open itself.
    return detail::OpenSqlite(file, t.busy);
  }
  // The fields are the login limit, the busy limit, the target and wideConnect; the last two are
  // set by the branch below.
  detail::OdbcOptions options{t.connect, t.busy, "", false};
  std::string text;
  if (HasPrefix(source, kOdbcPrefix)) {
    // Spaces around the string are dropped, so "odbc:  DSN=x " gives "DSN=x".
    text = platform::text::Trim(source.substr(kOdbcPrefix.size()));
    if (text.empty()) throw DbError("no ODBC connection string given after \"odbc:\"");
    options.target = "the ODBC data source";
  } else {
    // A Data Source of " LIBSRV " gives the target "SQL Server LIBSRV". The string itself is built
    // from all the parameters, not from the source text alone.
    if (platform::text::Trim(source).empty()) throw DbError("no data source given (Data Source is empty)");
    options.target = "SQL Server " + std::string(platform::text::Trim(source));
    options.wideConnect = true;
    text = detail::SqlServerOdbcString(p);
  }
  // The driver's connect hears nothing until its own time limit: it runs where the
  // calling thread's wait can give it up.
  const std::string givenUp = "the connection to " + options.target + " was given up";
  // The lambda copies text and options by value, because OpenWhileWaiting's helper thread may
  // outlive this call once the wait is given up.
  return detail::OpenWhileWaiting([text, options] { return detail::OpenOdbc(text, options); }, givenUp);
}

}  // namespace

// --- Connection ---------------------------------------------------------------

Connection::Connection() = default;
Connection::~Connection() = default;

// A new connection string closes any open backend, so Open must be called again before the next
// statement.
void Connection::SetConnectionString(std::string text, ConnectionParams values) {
  auto lock = Lock();
  backend_.reset();
  text_ = std::move(text);
  params_ = std::move(values);
}

// The old backend is closed before the new one is opened, so a failed open leaves the connection
// closed and never half on the old source.
void Connection::Open() {
  auto lock = Lock();
  backend_.reset();
  backend_ = OpenBackend(params_, {busyTimeout_, connectTimeout_});
}

void Connection::Close() {
  auto lock = Lock();
  backend_.reset();
}

bool Connection::Connected() const {
  auto lock = Lock();
  return backend_ != nullptr;
}

// Takes LockForCall because it calls into the backend, so a thread with a BusyWait can give up
// while another thread's call holds the connection.
std::string Connection::SourceProblem() {
  auto lock = LockForCall();
  return backend_ ? backend_->SourceProblem() : std::string();
}

// Kept for later opens and also passed to an open backend at once.
void Connection::SetBusyTimeout(std::chrono::milliseconds timeout) {
  auto lock = Lock();
  busyTimeout_ = timeout;
  if (backend_) backend_->SetBusyTimeout(timeout);
}

std::chrono::milliseconds Connection::BusyTimeout() const {
  auto lock = Lock();
  return busyTimeout_;
}

void Connection::SetConnectTimeout(std::chrono::seconds timeout) {
  auto lock = Lock();
  // A negative limit becomes zero, so -5 s is stored as 0 s.
  connectTimeout_ = timeout < std::chrono::seconds(0) ? std::chrono::seconds(0) : timeout;
}

std::chrono::seconds Connection::ConnectTimeout() const {
  auto lock = Lock();
  return connectTimeout_;
}

// The count is summed over every statement of the text.
std::int64_t Connection::Execute(std::string_view sql) {
  auto lock = LockForCall();
  return Require().Run(sql, false).changes;
}

// The mutex is recursive, so a thread that already holds it takes it again without blocking.
std::unique_lock<std::recursive_mutex> Connection::Lock() const { return std::unique_lock(mu_); }

// The lock is first tried without waiting. Without a BusyWait the thread then blocks. With one, it
// tries again after each kBusyStep step and throws once BusyStep says the wait is given up, and in
// that case it holds no lock.
std::unique_lock<std::recursive_mutex> Connection::LockForCall() const {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  if (!detail::HasBusyWait()) {
    lock.lock();
    return lock;
  }
  while (!lock.try_lock()) {
    if (!detail::BusyStep(detail::kBusyStep)) throw DbError("the wait for the database connection was given up");
  }
  return lock;
}

// Must be called with the lock held; a closed connection throws instead of returning.
detail::Backend& Connection::Require() {
  if (!backend_) throw DbError("the database connection is not open");
  return *backend_;
}

// --- Field --------------------------------------------------------------------

const ColumnInfo& Field::Info() const { return q_->columns_[index_]; }

// Reads through Query::Cell, which throws when the query is closed or past its last row.
Value Field::AsValue() const { return q_->Cell(index_); }

bool Field::IsNull() const { return std::holds_alternative<std::monostate>(AsValue()); }

bool Field::IsBytes() const { return q_->CellIsBytes(index_); }

// NULL and any other kind give an empty text, and a truth value gives "True" or "False".
std::string Field::AsString() const {
  const Value v = AsValue();
  if (auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (auto* d = std::get_if<double>(&v)) return platform::text::FloatToStr(*d);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  if (auto* c = std::get_if<Currency>(&v)) return c->ToString();
  if (auto* t = std::get_if<DateTime>(&v)) return t->ToString();
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return "";
}

namespace {
// The message quotes the value as AsString shows it, next to the field's name and type.
[[noreturn]] void NoConversion(const Field& f, const char* to) {
  throw ValueError("field \"" + f.Name() + "\" (" + FieldTypeName(f.Type()) + "): the value \"" + f.AsString() +
                "\" is not " + to);
}
}  // namespace

// NULL gives 0. A Currency counts only when it is whole: 12.0000 is stored as 120000 units and
// gives 12, while 12.5000 (125000 units) has no branch left and fails. Floats pass through
// WholeNumber and texts through StrToInt; dates always fail.
std::int64_t Field::AsInteger() const {
  const Value v = AsValue();
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* c = std::get_if<Currency>(&v); c && c->units % 10000 == 0) return c->units / 10000;
  if (auto* d = std::get_if<double>(&v)) {
    if (auto n = detail::WholeNumber(*d)) return *n;
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    if (auto n = platform::text::StrToInt(*s)) return *n;
  }
  NoConversion(*this, "a whole number");
}

// A Currency gives its units divided by 10000, so 125000 units gives 12.5.
double Field::AsFloat() const {
  const Value v = AsValue();
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* c = std::get_if<Currency>(&v)) return static_cast<double>(c->units) / 10000.0;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    if (auto d = platform::text::StrToFloat(*s)) return *d;
  }
  NoConversion(*this, "a number");
}

// An integer is scaled to units only when the product fits: 7 gives 70000 units, but INT64_MAX
// fails. A float goes through its AsString text, so the amount is parsed from the same decimal
// form that is shown.
Currency Field::AsCurrency() const {
  const Value v = AsValue();
  if (std::holds_alternative<std::monostate>(v)) return Currency{0};
  if (auto* c = std::get_if<Currency>(&v)) return *c;
  if (auto* n = std::get_if<std::int64_t>(&v); n && *n <= INT64_MAX / 10000 && *n >= INT64_MIN / 10000) {
    return Currency{*n * 10000};
  }
  if (std::holds_alternative<double>(v)) {
    if (auto c = detail::ParseCurrency(AsString())) return *c;
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    if (auto c = detail::ParseCurrency(*s)) return *c;
  }
  NoConversion(*this, "an amount of money");
}

// Texts accept "true" or "false" in any case and "1" or "0". Any nonzero integer is true, while
// floats and amounts end in NoConversion.
bool Field::AsBoolean() const {
  const Value v = AsValue();
  if (std::holds_alternative<std::monostate>(v)) return false;
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* n = std::get_if<std::int64_t>(&v)) return *n != 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    if (platform::text::EqualsNoCase(*s, "true") || *s == "1") return true;
    if (platform::text::EqualsNoCase(*s, "false") || *s == "0") return false;
  }
  NoConversion(*this, "a truth value");
}

// NULL has no default here, unlike the other conversions: it ends in NoConversion.
DateTime Field::AsDateTime() const {
  const Value v = AsValue();
  if (auto* t = std::get_if<DateTime>(&v)) return *t;
  if (auto* s = std::get_if<std::string>(&v)) {
    if (auto t = detail::TryParseDateTime(*s)) return *t;
  }
  NoConversion(*this, "a date and time");
}

// --- Query --------------------------------------------------------------------

Query::Query(Connection& connection) : conn_(connection) {}
Query::~Query() = default;

// A new text closes the record set, so no rows of the old text stay readable.
void Query::SetSql(std::string sql) {
  Close();
  sql_ = std::move(sql);
}

// The lock covers only the backend's Run. The record set is built afterwards from the copied
// result, without holding the connection.
void Query::Open() {
  Close();
  detail::ResultSet rs;
  {
    auto lock = conn_.LockForCall();
    rs = conn_.Require().Run(sql_, true);
  }
  // skip_ keeps row numbers as 32-bit values and must also hold one past the last row, so the
  // count must stay below UINT32_MAX.
  if (rs.rows.Rows() >= UINT32_MAX) throw DbError("the record set has too many rows");
  columns_ = std::move(rs.columns);
  rows_ = std::make_unique<detail::RecordSet>(std::move(rs.rows));
  // A zero in skip_ marks a visible row. A deleted row holds the number of a later row that leads
  // on toward the next visible one.
  skip_.assign(rows_->Rows(), 0);
  visible_ = rows_->Rows();
  fields_.clear();
  fields_.reserve(columns_.size());
  // Each Field keeps this query and its column number, so it reads whatever row is current.
  for (size_t i = 0; i < columns_.size(); ++i) fields_.push_back(Field(this, i));
  cur_ = 0;
  active_ = true;
}

// Closes the record set first, so an open query does not keep rows that the statement may change.
std::int64_t Query::ExecSql() {
  Close();
  auto lock = conn_.LockForCall();
  return conn_.Require().Run(sql_, false).changes;
}

// target_ and keyIndex_ are dropped here, so the next open looks up its table and key again.
void Query::Close() {
  active_ = false;
  columns_.clear();
  fields_.clear();
  rows_.reset();
  skip_ = {};
  pending_.clear();
  visible_ = 0;
  cur_ = 0;
  target_.reset();
  keyIndex_.clear();
}

// Counts only visible rows: rows deleted and not yet cancelled are left out, whether or not
// UpdateBatch has sent them.
int Query::RecordCount() const { return active_ ? static_cast<int>(visible_) : 0; }

size_t Query::Rows() const { return rows_ ? rows_->Rows() : 0; }

// Follows the skip_ links from `from` to the first visible row, or to Rows(), and then points
// every row it passed straight at that end. With rows 2, 3 and 4 deleted as skip_ = 3, 4, 5,
// NextVisible(2) returns 5 and sets all three links to 5.
size_t Query::NextVisible(size_t from) {
  const size_t n = Rows();
  if (from >= n || skip_[from] == 0) return from;
  size_t end = from;
  while (end < n && skip_[end] != 0) end = skip_[end];
  // Every deleted row passed now points past the whole run.
  for (size_t i = from; i < end;) {
    size_t next = skip_[i];
    skip_[i] = static_cast<std::uint32_t>(end);
    i = next;
  }
  return end;
}

// Points every deleted row at the row after its run of deleted rows.
void Query::LinkDeleted() {
  const size_t n = Rows();
  // The walk goes backward so that skip_[i + 1] is already final. With n = 6 and rows 2 and 3
  // deleted, row 3 gets 4 and row 2 then takes row 3's 4.
  for (size_t i = n; i-- > 0;) {
    if (skip_[i] != 0) skip_[i] = i + 1 < n && skip_[i + 1] != 0 ? skip_[i + 1] : static_cast<std::uint32_t>(i + 1);
  }
}

void Query::First() { cur_ = NextVisible(0); }

// Past the end the cursor stays where it is, so calling Next again does nothing.
void Query::Next() {
  if (cur_ < Rows()) cur_ = NextVisible(cur_ + 1);
}

// A closed query always reports its end.
bool Query::Eof() const { return !active_ || cur_ >= Rows(); }

const Field& Query::Fields(size_t index) const {
  if (index >= fields_.size()) {
    throw DbError("field number " + std::to_string(index) + " does not exist; the record set has " +
                  std::to_string(fields_.size()));
  }
  return fields_[index];
}

// Case is ignored, and with two columns of the same name the first one wins.
const Field* Query::FindField(std::string_view name) const {
  for (const Field& f : fields_) {
    if (platform::text::EqualsNoCase(f.Name(), name)) return &f;
  }
  return nullptr;
}

const Field& Query::FieldByName(std::string_view name) const {
  if (const Field* f = FindField(name)) return *f;
  throw DbError("field \"" + std::string(name) + "\" not found");
}

void Query::RequireRow() const {
  if (!active_) throw DbError("the record set is closed");
  if (cur_ >= Rows()) throw DbError("there is no current row");
}

Value Query::Cell(size_t column) const {
  RequireRow();
  return rows_->Get(cur_, column);
}

bool Query::CellIsBytes(size_t column) const {
  RequireRow();
  return rows_->KindOf(cur_, column) == detail::RecordSet::Kind::Bytes;
}

// Only marks the row: it leaves the cursor on the next visible row and counts one fewer, and
// nothing reaches the database before UpdateBatch.
void Query::Delete() {
  if (!active_) throw DbError("the record set is closed");
  if (cur_ >= Rows()) throw DbError("there is no current row to delete");
  // Links to the next row. If that row is deleted too, NextVisible follows and shortens the chain.
  skip_[cur_] = static_cast<std::uint32_t>(cur_ + 1);
  pending_.push_back(cur_);
  --visible_;
  cur_ = NextVisible(cur_ + 1);
}

// With nothing pending it returns before locking or checking the connection. The target table and
// key are worked out on the first call and reused until Close.
void Query::UpdateBatch() {
  if (!active_) throw DbError("the record set is closed");
  if (pending_.empty()) return;
  auto lock = conn_.LockForCall();
  detail::Backend& backend = conn_.Require();
  // Columns without a base table, such as computed ones, are passed over. All others must name the
  // same database, schema and table.
  if (!target_) {
    // Deletions go to the one table the record set's columns come from.
    std::string database, schema, table;
    for (const ColumnInfo& c : columns_) {
      if (c.baseTable.empty()) continue;
      if (table.empty()) {
        database = c.baseDatabase;
        schema = c.baseSchema;
        table = c.baseTable;
      } else if (c.baseTable != table || c.baseSchema != schema || c.baseDatabase != database) {
        throw DbError("cannot delete rows of a record set drawn from several tables (" + table + ", " +
                      c.baseTable + ")");
      }
    }
    if (table.empty()) throw DbError("cannot delete rows of a record set that comes from no table");

    // keys and keyTypes start empty; the key types are filled in below and the keys on each call.
    auto target = std::make_unique<detail::DeleteBatch>(
        detail::DeleteBatch{database, schema, table, backend.PrimaryKey(database, schema, table), {}, {}});
    std::vector<size_t> keyIndex;
    // Without a key every base column identifies the row, and keyTypes stays empty because the
    // value path carries whole column infos instead.
    if (target->keyColumns.empty()) {
      // No key: a row is told by every column the record set read from the table.
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (!columns_[i].baseTable.empty()) keyIndex.push_back(i);
      }
    }
    // Each key column is found by its base column name, with case ignored.
    for (const std::string& k : target->keyColumns) {
      size_t i = 0;
      while (i < columns_.size() && !platform::text::EqualsNoCase(columns_[i].baseColumn, k)) ++i;
      if (i == columns_.size()) {
        throw DbError("cannot delete rows of table " + table + ": the record set lacks its key column " + k);
      }
      // Twice (a table joined with itself), it would not say which row to delete.
      for (size_t j = i + 1; j < columns_.size(); ++j) {
        if (platform::text::EqualsNoCase(columns_[j].baseColumn, k)) {
          throw DbError("cannot delete rows of table " + table + ": the record set holds its key column " + k +
                        " twice");
        }
      }
      keyIndex.push_back(i);
      target->keyTypes.push_back(columns_[i].type);
    }
    // The key of an open record set does not change: found once, kept until it closes.
    target_ = std::move(target);
    keyIndex_ = std::move(keyIndex);
  }
  detail::DeleteBatch& batch = *target_;
  // The cells are copied as stored rather than converted to Values, so the backend can compare
  // them exactly as the record set read them. pending_ is cleared only after the backend succeeds,
  // so on a throw the rows stay pending for another try or a cancel.
  if (batch.keyColumns.empty()) {
    detail::ValueDelete byValues{batch.database, batch.schema, batch.table, {}, detail::RecordSet(keyIndex_.size())};
    for (size_t i : keyIndex_) byValues.columns.push_back(columns_[i]);
    for (size_t row : pending_) {
      const size_t at = byValues.rows.AddRow();
      for (size_t k = 0; k < keyIndex_.size(); ++k) byValues.rows.Copy(at, k, *rows_, row, keyIndex_[k]);
    }
    backend.DeleteByValues(byValues);
    pending_.clear();
    return;
  }
  // The keys are rebuilt from the pending rows on each call, so a batch that failed before leaves
  // nothing stale.
  batch.keys.clear();
  for (size_t row : pending_) {
    std::vector<Value> key;
    key.reserve(keyIndex_.size());
    for (size_t i : keyIndex_) key.push_back(rows_->Get(row, i));
    batch.keys.push_back(std::move(key));
  }
  // The rows sent stay hidden in skip_ but leave pending_, so CancelBatch no longer brings them
  // back.
  backend.Delete(batch);
  batch.keys.clear();
  pending_.clear();
}

// Brings back only the rows still pending and then moves the cursor to the first row. Say row 2
// was sent earlier and row 3 is pending, with skip_[2] shortened to 4: after row 3 comes back,
// LinkDeleted resets skip_[2] to 3 so the row is seen again.
void Query::CancelBatch() {
  for (size_t row : pending_) {
    skip_[row] = 0;
    ++visible_;
  }
  if (!pending_.empty()) LinkDeleted();  // links may have led past the rows now back
  pending_.clear();
  if (active_) First();
}

}  // namespace platform::db
