// A database reached through unixODBC: SQL Server through FreeTDS, or any driver
// named by an "odbc:" data source. Texts pass to the driver unchanged. Text goes
// through the 8-bit functions as UTF-8: FreeTDS converts it to and from the
// server's UCS-2 and code pages (ClientCharset=UTF-8), SQLite's driver has no wide
// functions at all, and unixODBC's own conversion for such a driver would go
// through the C locale's ASCII and lose every Chinese character. Only FreeTDS's
// login takes the wide function: it reads an 8-bit connection string as Latin-1.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "backend.h"
#include "odbc_mapping.h"
#include "platform/text.h"
#include "record_set.h"
#include "values.h"

namespace platform::db::detail {
namespace {

// UTF-8 to UTF-16; a byte that is not valid UTF-8 becomes U+FFFD.
std::basic_string<SQLWCHAR> Wide(std::string_view s) {
  // UTF-16 never needs more units than UTF-8 has bytes (a 4-byte form gives 2 units), so the
  // reserve is enough.
  std::basic_string<SQLWCHAR> w;
  w.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4. A continuation byte or a higher lead gives 0 and becomes U+FFFD.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    std::uint32_t cp = 0xFFFD;
    if (len == 1) {
      cp = c;
    } else if (len > 1 && i + len <= s.size()) {
      // Keeps the lead byte's payload bits; for len 2 the mask is 0xFF >> 3 = 0x1F.
      std::uint32_t v = c & (0xFFu >> (len + 1));
      bool ok = true;
      for (size_t k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        ok = ok && (d & 0xC0) == 0x80;
        v = (v << 6) | (d & 0x3F);
      }
      static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      // Overlong forms, values above U+10FFFF and surrogates are refused. Only the lead byte is
      // then used up as U+FFFD, so the bytes after it are read again as their own characters. C3
      // A9 gives (0x03 << 6) | 0x29 = U+00E9.
      if (ok && v >= least[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) cp = v;
      else len = 1;
    } else {
      len = 1;
    }
    i += len;
    // Above U+FFFF a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, which gives D800
    // + 0x3D = D83D and DC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      w += static_cast<SQLWCHAR>(0xD800 + ((cp - 0x10000) >> 10));
      w += static_cast<SQLWCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      w += static_cast<SQLWCHAR>(cp);
    }
  }
  return w;
}

// ADO's default CommandTimeout: a server that stops answering cannot hold the
// connection, and with it both threads, for ever.
constexpr SQLULEN kCommandTimeoutSeconds = 30;

// The driver's messages for a handle: "message (SQLSTATE)", repeated ones once.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  // Records are read from number 1 until SQLGetDiagRec fails, with at most 49 of them. The same
  // message with the same SQLSTATE is kept only once.
  std::vector<std::string> seen;
  std::string out;
  for (SQLSMALLINT i = 1; i < 50; ++i) {
    SQLCHAR state[6] = {};
    SQLCHAR msg[2048] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN r = SQLGetDiagRec(type, h, i, state, &native, msg, static_cast<SQLSMALLINT>(std::size(msg)), &len);
    if (!SQL_SUCCEEDED(r)) break;
    // len reports the full length, which may exceed the buffer, so the text is cut to 2047 bytes.
    size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)), std::size(msg) - 1);
    std::string m = std::string(reinterpret_cast<const char*>(msg), n) + " (" +
                    std::string(reinterpret_cast<const char*>(state), 5) + ")";
    if (std::find(seen.begin(), seen.end(), m) != seen.end()) continue;
    seen.push_back(m);
    if (!out.empty()) out += "; ";
    out += m;
  }
  return out.empty() ? "the ODBC driver gave no message" : out;
}

class Handle {
 public:
  // When allocation fails the reason is read from the parent: the environment for a connection
  // handle and the connection for a statement handle. An environment has no parent and gets a
  // fixed text.
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &h_))) {
      std::string why = parent != SQL_NULL_HANDLE
                            ? Diagnostics(type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC, parent)
                            : "unixODBC could not be set up";
      h_ = SQL_NULL_HANDLE;
      throw DbError("cannot allocate an ODBC handle: " + why);
    }
  }
  ~Handle() {
    if (h_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, h_);
  }
  // The source is emptied so that only one Handle frees the ODBC handle; moving by construction is
  // what lets Environment and Statement return handles.
  Handle(Handle&& o) noexcept : type_(o.type_), h_(o.h_) { o.h_ = SQL_NULL_HANDLE; }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&&) = delete;
  SQLHANDLE get() const { return h_; }
  SQLSMALLINT type() const { return type_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE h_ = SQL_NULL_HANDLE;
};

[[noreturn]] void Fail(const Handle& h, const std::string& context = "") {
  throw DbError(context.empty() ? Diagnostics(h.type(), h.get()) : context + ": " + Diagnostics(h.type(), h.get()));
}

void Check(SQLRETURN r, const Handle& h, const std::string& context = "") {
  if (!SQL_SUCCEEDED(r)) Fail(h, context);
}

// A text attribute of a result column; empty when the driver does not know it.
std::string ColumnText(const Handle& st, SQLUSMALLINT col, SQLUSMALLINT field) {
  char buf[1024] = {};
  SQLSMALLINT bytes = 0;
  // bytes is the attribute's full length and is clipped to the buffer less its terminator.
  if (!SQL_SUCCEEDED(SQLColAttribute(st.get(), col, field, buf, sizeof buf, &bytes, nullptr))) return "";
  return std::string(buf, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)), sizeof buf - 1));
}

// What a parameter binds: the buffer must live until the statement has run.
struct Param {
  // The defaults describe character data; a NULL keeps them and only sets ind to SQL_NULL_DATA.
  SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR, digits = 0;
  SQLULEN size = 1;
  SQLLEN ind = 0;
  SQLBIGINT integer = 0;
  SQLDOUBLE real = 0;
  unsigned char bit = 0;
  SQL_TIMESTAMP_STRUCT stamp{};
  std::string bytes;

  // Returns an address inside this Param, so a Param must not move once it is bound.
  void* Buffer() {
    switch (cType) {
      case SQL_C_SBIGINT: return &integer;
      case SQL_C_DOUBLE: return &real;
      case SQL_C_BIT: return &bit;
      case SQL_C_TYPE_TIMESTAMP: return &stamp;
      default: return bytes.data();
    }
  }
};

// The C type follows the kind of value. The key column's type matters only for a text, which is
// bound as binary for a Bytes column.
Param MakeParam(const Value& v, FieldType type) {
  Param p;
  if (std::holds_alternative<std::monostate>(v)) {
    p.ind = SQL_NULL_DATA;
  } else if (auto* n = std::get_if<std::int64_t>(&v)) {
    p.cType = SQL_C_SBIGINT;
    p.sqlType = SQL_BIGINT;
    p.size = 19;
    p.integer = *n;
  } else if (auto* d = std::get_if<double>(&v)) {
    p.cType = SQL_C_DOUBLE;
    p.sqlType = SQL_DOUBLE;
    p.size = 15;
    p.real = *d;
  } else if (auto* b = std::get_if<bool>(&v)) {
    p.cType = SQL_C_BIT;
    p.sqlType = SQL_BIT;
    p.bit = *b ? 1 : 0;
  } else if (auto* c = std::get_if<Currency>(&v)) {
    // An amount goes as its text through the default SQL_C_CHAR, declared as a decimal with 19
    // digits and 4 after the point.
    p.sqlType = SQL_DECIMAL;
    p.size = 19;
    p.digits = 4;
    p.bytes = c->ToString();
    p.ind = static_cast<SQLLEN>(p.bytes.size());
  } else if (auto* t = std::get_if<DateTime>(&v)) {
    p.cType = SQL_C_TYPE_TIMESTAMP;
    p.sqlType = SQL_TYPE_TIMESTAMP;
    p.size = 23;
    p.digits = 3;
    p.stamp.year = static_cast<SQLSMALLINT>(t->year);
    p.stamp.month = static_cast<SQLUSMALLINT>(t->month);
    p.stamp.day = static_cast<SQLUSMALLINT>(t->day);
    p.stamp.hour = static_cast<SQLUSMALLINT>(t->hour);
    p.stamp.minute = static_cast<SQLUSMALLINT>(t->minute);
    p.stamp.second = static_cast<SQLUSMALLINT>(t->second);
    // The fraction is in nanoseconds, so 250 ms becomes 250,000,000.
    p.stamp.fraction = static_cast<SQLUINTEGER>(t->millisecond) * 1000000u;
  } else if (auto* s = std::get_if<std::string>(&v)) {
    if (type == FieldType::Bytes) {
      p.cType = SQL_C_BINARY;
      p.sqlType = SQL_VARBINARY;
      p.bytes = *s;
      // An empty value still declares a size of 1, while its length in ind stays 0.
      p.size = std::max<SQLULEN>(1, s->size());
      p.ind = static_cast<SQLLEN>(s->size());
    } else {
      // Wide on the server: nothing of a Chinese key is lost to a code page.
      p.sqlType = SQL_WVARCHAR;
      p.bytes = *s;
      p.size = std::max<SQLULEN>(1, s->size());
      p.ind = static_cast<SQLLEN>(s->size());
    }
  }
  return p;
}

class OdbcBackend final : public Backend {
 public:
  // env_ is declared before dbc_, so the environment exists before the connection handle is
  // allocated from it.
  OdbcBackend(const std::string& connectionString, const OdbcOptions& options)
      : target_(options.target.empty() ? "the ODBC data source" : options.target),
        env_(Environment()),
        dbc_(SQL_HANDLE_DBC, env_.get()) {
    // A negative limit is sent as 0. The limit is set before connecting, and its result is not
    // checked.
    auto seconds = static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(options.loginTimeout.count(), 0));
    SQLSetConnectAttr(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    SQLRETURN r;
    SQLSMALLINT outLen = 0;
    // The completed connection string that the driver writes into out is never read.
    if (options.wideConnect) {
      std::basic_string<SQLWCHAR> text = Wide(connectionString);
      SQLWCHAR out[2048];
      r = SQLDriverConnectW(dbc_.get(), nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()), out,
                            static_cast<SQLSMALLINT>(std::size(out)), &outLen, SQL_DRIVER_NOPROMPT);
    } else {
      std::string text = connectionString;
      SQLCHAR out[2048];
      r = SQLDriverConnect(dbc_.get(), nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                           static_cast<SQLSMALLINT>(text.size()), out, static_cast<SQLSMALLINT>(sizeof out), &outLen,
                           SQL_DRIVER_NOPROMPT);
    }
    // The message holds the driver's diagnostics and the target, never the connection string.
    if (!SQL_SUCCEEDED(r)) Fail(dbc_, "cannot connect to " + target_);
    // From here on, Disconnect does work in the catch below and in the destructor.
    connected_ = true;
    try {
      // Every text is a transaction of its own, ended by Commit or a rollback.
      Check(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            dbc_, "cannot turn off autocommit on " + target_);
      // The DBMS name decides the SQL Server session settings and which way DeleteByValues takes.
      const std::string dbms = Info(SQL_DBMS_NAME);
      sqlServer_ = dbms == "Microsoft SQL Server";
      sqlite_ = dbms.starts_with("SQLite");
      std::string quote = Info(SQL_IDENTIFIER_QUOTE_CHAR);
      // A quote character of " " means identifiers cannot be quoted, so QuoteId leaves names bare.
      quote_ = quote == " " ? "" : quote;
      if (sqlServer_) {
        // The first error ends the text, whose transaction then rolls back whole.
        Session("SET XACT_ABORT ON");
        SetBusyTimeout(options.busyTimeout);
      }
    } catch (const DbError& e) {
      // A constructor that throws gets no destructor call, so the connection is closed here; the
      // handles are still freed as members.
      Disconnect();
      throw DbError("cannot connect to " + target_ + ": " + e.what());
    }
  }

  ~OdbcBackend() override { Disconnect(); }

  // A text that returns nothing still goes through one transaction, which commits only after every
  // result has been read.
  ResultSet Run(std::string_view sql, bool wantRows) override {
    // Texts go zero-terminated; a zero inside would cut the text short unseen.
    if (sql.find('\0') != std::string_view::npos) throw DbError("the SQL text holds a zero character");
    ResultSet rs;
    // The statement lives in the inner block, so its handle is freed before Commit or the
    // rollback.
    Transaction tx(*this);
    {
      Handle st = Statement();
      std::string text(sql);
      SQLRETURN r = SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
      // Every result of the text is read, so that an error in a later statement is
      // seen and nothing is left pending on the connection.
      for (;;) {
        // SQL_NO_DATA, for example from an UPDATE that changed no row, is no error; the loop goes
        // on to SQLMoreResults.
        if (r == SQL_ERROR) Fail(st);
        if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
          SQLSMALLINT cols = 0;
          Check(SQLNumResultCols(st.get(), &cols), st);
          if (cols > 0) {
            // Only the first result with columns is fetched; SQLMoreResults drops the others
            // unread.
            if (wantRows && !rs.hasColumns) Fetch(st, cols, sql, rs);
          } else {
            SQLLEN n = -1;
            // An unknown or negative count is skipped. Two UPDATEs that change 3 and 2 rows give
            // 5.
            if (SQL_SUCCEEDED(SQLRowCount(st.get(), &n)) && n > 0) rs.changes += n;
          }
        } else if (r != SQL_NO_DATA) {
          // For example SQL_NEED_DATA, since no parameter is bound here.
          throw DbError("the ODBC driver asked for data or time that this layer does not give (return code " +
                        std::to_string(r) + ")");
        }
        r = SQLMoreResults(st.get());
        if (r == SQL_NO_DATA) break;
      }
    }
    // Thrown before Commit, so the Transaction's destructor rolls back whatever the text changed.
    if (wantRows && !rs.hasColumns) throw DbError("the SQL text returns no record set");
    tx.Commit();
    return rs;
  }

  // Empty database and schema names go as null pointers, so the driver looks in any of them. Each
  // distinct TABLE_SCHEM is collected, and a table found in more than one schema is an error. Key
  // columns whose name is NULL are skipped.
  std::vector<std::string> PrimaryKey(const std::string& database, const std::string& schema,
                                      const std::string& table) override {
    std::vector<std::pair<std::int64_t, std::string>> keys;
    std::vector<std::string> schemas;
    Transaction tx(*this);
    {
      Handle st = Statement();
      std::string cat = database, sch = schema, tab = table;
      auto arg = [](std::string& n) { return n.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(n.data()); };
      Check(SQLPrimaryKeys(st.get(), arg(cat), static_cast<SQLSMALLINT>(cat.size()), arg(sch),
                           static_cast<SQLSMALLINT>(sch.size()), reinterpret_cast<SQLCHAR*>(tab.data()),
                           static_cast<SQLSMALLINT>(tab.size())),
            st, "cannot read the primary key of table " + table);
      SQLRETURN r;
      while ((r = SQLFetch(st.get())) != SQL_NO_DATA) {
        Check(r, st, "cannot read the primary key of table " + table);
        Value s = Text(st, 2, "TABLE_SCHEM");
        Value column = Text(st, 4, "COLUMN_NAME");
        SQLBIGINT seq = 0;
        SQLLEN ind = 0;
        Check(SQLGetData(st.get(), 5, SQL_C_SBIGINT, &seq, 0, &ind), st);
        std::string schemaName = std::holds_alternative<std::string>(s) ? std::get<std::string>(s) : "";
        if (std::find(schemas.begin(), schemas.end(), schemaName) == schemas.end()) schemas.push_back(schemaName);
        if (auto* name = std::get_if<std::string>(&column)) keys.emplace_back(seq, *name);
      }
    }
    tx.Commit();
    if (schemas.size() > 1) {
      throw DbError("table " + table + " exists in several schemas (" + schemas[0] + ", " + schemas[1] +
                    "); name the schema in the SQL text");
    }
    // Sorted by KEY_SEQ (column 5): (2, "b") and (1, "a") give a, b.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> out;
    for (auto& k : keys) out.push_back(std::move(k.second));
    return out;
  }

  // One prepared statement, such as DELETE FROM "T" WHERE "a" = ? AND "b" = ?, runs once for each
  // key. All keys share the transaction, so one failing key rolls back every row.
  void Delete(const DeleteBatch& batch) override {
    std::string sql = "DELETE FROM " + QualifiedName(batch.database, batch.schema, batch.table) + " WHERE ";
    for (size_t k = 0; k < batch.keyColumns.size(); ++k) {
      if (k) sql += " AND ";
      sql += QuoteId(batch.keyColumns[k]) + " = ?";
    }
    Transaction tx(*this);
    {
      Handle st = Statement();
      Check(SQLPrepare(st.get(), reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), st);
      for (const auto& key : batch.keys) {
        std::vector<Param> params;
        params.reserve(key.size());
        for (size_t k = 0; k < key.size(); ++k) {
          // A key longer than keyTypes binds its extra values as strings.
          params.push_back(MakeParam(key[k], k < batch.keyTypes.size() ? batch.keyTypes[k] : FieldType::String));
        }
        BindParams(st, params);
        // A row that is already gone gives SQL_NO_DATA: it counts as deleted.
        ExecuteAll(st);
        // The bindings are dropped while params is still alive and before the next key binds its
        // own.
        SQLFreeStmt(st.get(), SQL_RESET_PARAMS);
      }
    }
    tx.Commit();
  }

  // SQL Server deletes the first row that holds the values; SQLite has its rows read
  // back through the driver as the record set read them and deletes by rowid.
  void DeleteByValues(const ValueDelete& batch) override {
    if (!sqlServer_ && !sqlite_) {
      throw DbError("cannot delete rows of table " + batch.table + ": it has no primary key, and " + target_ +
                    " is neither SQL Server nor SQLite, whose ways of deleting one of its rows are known here");
    }
    const std::string table = QualifiedName(batch.database, batch.schema, batch.table);
    std::vector<std::string> columns;
    for (const ColumnInfo& c : batch.columns) columns.push_back(QuoteId(c.baseColumn));
    Transaction tx(*this);
    // One statement per row, built by SqlServerDeleteOne, each on a handle of its own that is
    // freed after it runs.
    if (sqlServer_) {
      std::vector<Value> values(batch.columns.size());
      for (size_t row = 0; row < batch.rows.Rows(); ++row) {
        for (size_t c = 0; c < values.size(); ++c) values[c] = batch.rows.Get(row, c);
        ParameterizedText del = SqlServerDeleteOne(table, columns, batch.columns, values);
        Handle st = Statement();
        std::vector<Param> params;
        params.reserve(del.params.size());
        for (const auto& [value, type] : del.params) params.push_back(MakeParam(value, type));
        Check(SQLPrepare(st.get(), reinterpret_cast<SQLCHAR*>(del.sql.data()), SQL_NTS), st);
        BindParams(st, params);
        ExecuteAll(st);
      }
    } else {
      // All rowids are found before any row is deleted, so the search sees the table unchanged.
      // Rows without a match delete nothing.
      std::vector<SQLBIGINT> found = FindRowids(batch, table, columns);
      Handle st = Statement();
      std::string sql = "DELETE FROM " + table + " WHERE rowid = ?";
      Check(SQLPrepare(st.get(), reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), st);
      for (SQLBIGINT id : found) {
        std::vector<Param> params{MakeParam(std::int64_t{id}, FieldType::Integer)};
        BindParams(st, params);
        ExecuteAll(st);
        SQLFreeStmt(st.get(), SQL_RESET_PARAMS);
      }
    }
    tx.Commit();
  }

  // Only SQL Server has a setting here. The value is clamped to 0 through INT32_MAX ms, so
  // 100,000,000,000 is sent as 2147483647.
  void SetBusyTimeout(std::chrono::milliseconds timeout) override {
    if (!sqlServer_) return;
    auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT32_MAX);
    Session("SET LOCK_TIMEOUT " + std::to_string(ms));
  }

 private:
  // Ends a transaction: commits when asked, rolls back otherwise. The statement
  // handles of the transaction are freed before it ends.
  class Transaction {
   public:
    explicit Transaction(OdbcBackend& b) : b_(b) {}
    ~Transaction() {
      // The rollback's result is ignored, since a destructor has no way to report it.
      if (!done_) SQLEndTran(SQL_HANDLE_DBC, b_.dbc_.get(), SQL_ROLLBACK);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
      if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, b_.dbc_.get(), SQL_COMMIT))) {
        std::string why = Diagnostics(SQL_HANDLE_DBC, b_.dbc_.get());
        throw DbError("cannot commit on " + b_.target_ + ": " + why);  // rolled back by the destructor
      }
      done_ = true;
    }

   private:
    OdbcBackend& b_;
    bool done_ = false;
  };

  // The ODBC version is set on the environment before any connection handle is allocated from it.
  static Handle Environment() {
    Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    Check(SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), env,
          "unixODBC refuses ODBC 3");
    return env;
  }

  // Rolls back before disconnecting, so nothing uncommitted is left open. It runs at most once
  // because of connected_, and the handles themselves are freed later as members.
  void Disconnect() {
    if (!connected_) return;
    SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    SQLDisconnect(dbc_.get());
    connected_ = false;
  }

  // The 30 s query limit applies to every statement. Its result is not checked, so a driver that
  // refuses it still gives a statement.
  Handle Statement() {
    Handle st(SQL_HANDLE_STMT, dbc_.get());
    SQLSetStmtAttr(st.get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kCommandTimeoutSeconds), 0);
    return st;
  }

  std::string Info(SQLUSMALLINT what) {
    char buf[256] = {};
    SQLSMALLINT bytes = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc_.get(), what, buf, sizeof buf, &bytes))) return "";
    return std::string(buf, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)), sizeof buf - 1));
  }

  // Empty parts are skipped: ("", "dbo", "T") with a " quote gives "dbo"."T".
  std::string QualifiedName(const std::string& database, const std::string& schema, const std::string& table) const {
    std::string name;
    for (const std::string* part : {&database, &schema, &table}) {
      if (part->empty()) continue;
      if (!name.empty()) name += '.';
      name += QuoteId(*part);
    }
    return name;
  }

  // Parameters are numbered from 1, and only character and binary data pass a buffer length.
  // params must not be resized after this call and must outlive the execute.
  static void BindParams(const Handle& st, std::vector<Param>& params) {
    for (size_t k = 0; k < params.size(); ++k) {
      Param& p = params[k];
      SQLLEN bufLen = p.cType == SQL_C_CHAR || p.cType == SQL_C_BINARY ? static_cast<SQLLEN>(p.bytes.size()) : 0;
      Check(SQLBindParameter(st.get(), static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, p.cType, p.sqlType, p.size,
                             p.digits, p.Buffer(), bufLen, &p.ind),
            st);
    }
  }

  // Runs a prepared statement and reads its results; no row changed is no error.
  static void ExecuteAll(const Handle& st) {
    // SQL_NO_DATA right after SQLExecute, when no row matched, ends at once. Otherwise every
    // result is passed over until none is left, and any error throws.
    SQLRETURN r = SQLExecute(st.get());
    while (r != SQL_NO_DATA) {
      if (r == SQL_ERROR) Fail(st);
      r = SQLMoreResults(st.get());
    }
  }

  // The rowid of one row of an SQLite table for each row of the batch: the table's
  // rows read, with the record set's column types, until each has found its own.
  std::vector<SQLBIGINT> FindRowids(const ValueDelete& batch, const std::string& table,
                                    const std::vector<std::string>& columns) {
    // The whole table is read, rowid first, so each column the record set read is column c + 2.
    // Reading stops early once every row of the batch has its match.
    std::string sql = "SELECT rowid";
    for (const std::string& c : columns) sql += ", " + c;
    sql += " FROM " + table;
    Handle st = Statement();
    Check(SQLExecDirect(st.get(), reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), st);
    std::vector<SQLBIGINT> found;
    ValueMatch match(batch.rows);
    RecordSet stored(batch.columns.size());
    std::string buffer;
    SQLRETURN r;
    while (!match.Done() && (r = SQLFetch(st.get())) != SQL_NO_DATA) {
      Check(r, st);
      SQLBIGINT id = 0;
      SQLLEN ind = 0;
      Check(SQLGetData(st.get(), 1, SQL_C_SBIGINT, &id, 0, &ind), st);
      // A single reused row is filled the same way Fetch fills a record set, so the comparison
      // sees the same types.
      stored.Clear();
      stored.AddRow();
      try {
        for (size_t c = 0; c < batch.columns.size(); ++c) {
          Read(st, static_cast<SQLUSMALLINT>(c + 2), batch.columns[c], stored, 0, c, buffer);
        }
      } catch (const DbError&) {
        // Such a row is passed over and matches nothing.
        continue;  // a value the record set could not have read
      }
      // Each stored row matches at most one wanted row, so two alike rows of the batch need two
      // stored rows and give two rowids.
      if (match.Take(stored)) found.push_back(id);
    }
    return found;
  }

  // A session setting, committed at once.
  void Session(const std::string& sql) { Run(sql, false); }

  // A quote inside the name is doubled: with " as the quote, a"b becomes "a""b". A quote of
  // several characters is not doubled.
  std::string QuoteId(const std::string& id) const {
    if (quote_.empty()) return id;
    std::string q = quote_;
    for (char c : id) {
      q += c;
      if (quote_.size() == 1 && c == quote_[0]) q += c;
    }
    return q + quote_;
  }

  // A column name longer than the 512-byte buffer is described again with a buffer of nameLen + 1.
  void Fetch(const Handle& st, SQLSMALLINT count, std::string_view sql, ResultSet& rs) {
    rs.hasColumns = true;
    rs.columns.resize(static_cast<size_t>(count));
    bool anyBase = false;
    for (SQLSMALLINT c = 1; c <= count; ++c) {
      ColumnInfo& ci = rs.columns[static_cast<size_t>(c - 1)];
      std::basic_string<SQLCHAR> name(512, 0);
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      auto describe = [&] {
        Check(SQLDescribeCol(st.get(), static_cast<SQLUSMALLINT>(c), name.data(),
                             static_cast<SQLSMALLINT>(name.size()), &nameLen, &type, &size, &digits, &nullable),
              st);
      };
      describe();
      if (nameLen >= static_cast<SQLSMALLINT>(name.size())) {
        name.assign(static_cast<size_t>(nameLen) + 1, 0);
        describe();
      }
      ci.name.assign(reinterpret_cast<const char*>(name.data()),
                     std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(nameLen, 0)), name.size() - 1));
      // The field type comes from the SQL type, the digits and the declared type name together.
      ci.declaredType = ColumnText(st, static_cast<SQLUSMALLINT>(c), SQL_DESC_TYPE_NAME);
      ci.type = OdbcFieldType(type, digits, ci.declaredType);
      std::string table = ColumnText(st, static_cast<SQLUSMALLINT>(c), SQL_DESC_BASE_TABLE_NAME);
      if (!table.empty()) {
        // A base column counts only with its table: FreeTDS gives the column's label
        // as its base column when it knows no table.
        anyBase = true;
        ci.baseTable = table;
        ci.baseColumn = ColumnText(st, static_cast<SQLUSMALLINT>(c), SQL_DESC_BASE_COLUMN_NAME);
        if (ci.baseColumn.empty()) ci.baseColumn = ci.name;
        ci.baseSchema = ColumnText(st, static_cast<SQLUSMALLINT>(c), SQL_DESC_SCHEMA_NAME);
        ci.baseDatabase = ColumnText(st, static_cast<SQLUSMALLINT>(c), SQL_DESC_CATALOG_NAME);
      }
    }
    // When the driver names no base table for any column, the source is taken from the SQL text
    // instead.
    if (!anyBase) TakeSourceFromText(sql, rs.columns);

    // Each value goes from the driver into its cell; texts pass through one buffer.
    RecordSet rows(rs.columns.size());
    std::string buffer;
    SQLRETURN r;
    // Every row is read into the record set before Run goes on to the next result.
    while ((r = SQLFetch(st.get())) != SQL_NO_DATA) {
      Check(r, st);
      size_t row = rows.AddRow();
      for (size_t c = 0; c < rs.columns.size(); ++c) {
        Read(st, static_cast<SQLUSMALLINT>(c + 1), rs.columns[c], rows, row, c, buffer);
      }
    }
    rs.rows = std::move(rows);
  }

  // Applies only to a simple SELECT whose column list matches the result's columns one to one, or
  // to *. Table parts count from the end: db.dbo.T gives T, dbo and db.
  static void TakeSourceFromText(std::string_view sql, std::vector<ColumnInfo>& columns) {
    std::optional<SelectSource> src = SimpleSelectSource(sql);
    if (!src || (!src->star && src->columns.size() != columns.size())) return;
    const auto& parts = src->table;
    for (size_t i = 0; i < columns.size(); ++i) {
      ColumnInfo& ci = columns[i];
      ci.baseTable = parts.back();
      ci.baseSchema = parts.size() >= 2 ? parts[parts.size() - 2] : "";
      ci.baseDatabase = parts.size() >= 3 ? parts[parts.size() - 3] : "";
      ci.baseColumn = src->star ? ci.name : src->columns[i];
    }
  }

  // A value the driver cannot give in its column's type (SQLSTATE class 22, data
  // exception, or 07006) is the row's fault; anything else is the connection's.
  [[noreturn]] static void BadValue(const Handle& st, const ColumnInfo& c) {
    // The first record's SQLSTATE is read without its message, and only to choose between
    // ValueError and DbError.
    const std::string what = "column \"" + c.name + "\" (" + FieldTypeName(c.type) + ")";
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(st.type(), st.get(), 1, state, &native, nullptr, 0, &len))) {
      const std::string_view code(reinterpret_cast<const char*>(state), 5);
      if (code.starts_with("22") || code == "07006") throw ValueError(what + ": " + Diagnostics(st.type(), st.get()));
    }
    Fail(st, what);
  }

  // A character (SQL_C_CHAR) or binary (SQL_C_BINARY) value in pieces, into `out`;
  // false for NULL.
  template <typename OnError>
  static bool Pieces(const Handle& st, SQLUSMALLINT col, SQLSMALLINT cType, std::string& out, OnError fail) {
    // A long value comes in several calls, each of them flagged as truncated while more is left. A
    // text of 20000 bytes arrives as 8191, 8191 and 3618 bytes, because each piece gives up one
    // byte to the terminator; binary data arrives as 8192, 8192 and 3616.
    out.clear();
    char buf[8192];
    // A character piece ends with a terminator that is not part of the value.
    const size_t cap = cType == SQL_C_CHAR ? sizeof buf - 1 : sizeof buf;
    for (;;) {
      SQLLEN ind = 0;
      SQLRETURN r = SQLGetData(st.get(), col, cType, buf, sizeof buf, &ind);
      // SQL_NO_DATA before any piece leaves an empty value, not a NULL.
      if (r == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(r)) fail();
      if (ind == SQL_NULL_DATA) return false;
      bool truncated = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > cap;
      out.append(buf, truncated ? cap : static_cast<size_t>(ind));
      if (r == SQL_SUCCESS || !truncated) break;
    }
    return true;
  }

  // A character value; monostate for NULL.
  static Value Text(const Handle& st, SQLUSMALLINT col, const std::string& what) {
    std::string acc;
    if (!Pieces(st, col, SQL_C_CHAR, acc, [&] { Fail(st, "column \"" + what + "\""); })) return std::monostate{};
    return acc;
  }

  // One value, in the form of its column's type, into its cell (which is NULL until
  // set). `buffer` carries texts on their way.
  static void Read(const Handle& st, SQLUSMALLINT col, const ColumnInfo& c, RecordSet& rows, size_t row,
                   size_t cell, std::string& buffer) {
    // A NULL leaves the cell as it is, which relies on cells starting as NULL. A failed typed read
    // goes to BadValue.
    SQLLEN ind = 0;
    switch (c.type) {
      case FieldType::Integer: {
        SQLBIGINT v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(st.get(), col, SQL_C_SBIGINT, &v, 0, &ind))) BadValue(st, c);
        if (ind != SQL_NULL_DATA) rows.SetInteger(row, cell, static_cast<std::int64_t>(v));
        return;
      }
      case FieldType::Float: {
        SQLDOUBLE v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(st.get(), col, SQL_C_DOUBLE, &v, 0, &ind))) BadValue(st, c);
        if (ind != SQL_NULL_DATA) rows.SetFloat(row, cell, static_cast<double>(v));
        return;
      }
      case FieldType::Boolean: {
        unsigned char v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(st.get(), col, SQL_C_BIT, &v, 0, &ind))) BadValue(st, c);
        if (ind != SQL_NULL_DATA) rows.SetBoolean(row, cell, v != 0);
        return;
      }
      case FieldType::DateTime: {
        SQL_TIMESTAMP_STRUCT v{};
        if (!SQL_SUCCEEDED(SQLGetData(st.get(), col, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &ind))) BadValue(st, c);
        if (ind != SQL_NULL_DATA) {
          // Nanoseconds become milliseconds: 250,000,000 gives 250.
          rows.SetDateTime(row, cell,
                           DateTime{v.year, v.month, v.day, v.hour, v.minute, v.second,
                                    static_cast<int>(v.fraction / 1000000u)});
        }
        return;
      }
      case FieldType::Currency:
      case FieldType::Decimal: {
        // As text, so that the value arrives exact and rounds half to even once.
        if (!Pieces(st, col, SQL_C_CHAR, buffer, [&] { Fail(st, "column \"" + c.name + "\""); })) return;
        // A value that does not parse, or lies beyond the Currency range, is a ValueError for this
        // row, not for the connection.
        if (auto v = ParseCurrency(buffer)) return rows.SetCurrency(row, cell, *v);
        throw ValueError("column \"" + c.name + "\" (" + FieldTypeName(c.type) + "): the value \"" + buffer +
                      "\" is not a number of that range");
      }
      case FieldType::Bytes:
        if (Pieces(st, col, SQL_C_BINARY, buffer, [&] { BadValue(st, c); })) rows.SetBytes(row, cell, buffer);
        return;
      // Both text types leave the switch and are read below as 8-bit character data.
      case FieldType::String:
      case FieldType::WideString:
        break;
    }
    if (Pieces(st, col, SQL_C_CHAR, buffer, [&] { Fail(st, "column \"" + c.name + "\""); })) {
      rows.SetText(row, cell, buffer);
    }
  }

  // The order of these members is the order in which the constructor's list runs, and dbc_ needs
  // env_ first.
  std::string target_;
  Handle env_;
  Handle dbc_;
  bool connected_ = false;
  bool sqlServer_ = false;
  bool sqlite_ = false;
  // Replaced after connecting by what the driver reports.
  std::string quote_ = "\"";
};

}  // namespace

// Throws DbError from the constructor; nothing is returned half connected.
std::unique_ptr<Backend> OpenOdbc(const std::string& connectionString, const OdbcOptions& options) {
  return std::make_unique<OdbcBackend>(connectionString, options);
}

}  // namespace platform::db::detail
