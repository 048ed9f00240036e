// The ODBC backend: the pure mappings as tables, the backend itself through
// unixODBC with SQLite's ODBC driver ("SQLite3"), and FreeTDS against servers on
// loopback that refuse, stay silent or only read the login.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "db_test_support.h"
#include "odbc_mapping.h"
#include "platform/db.h"
#include "platform/module.h"

namespace fs = std::filesystem;
using namespace platform::db;
using namespace std::chrono_literals;
using platform::db::detail::OdbcFieldType;
using platform::db::detail::SelectSource;
using platform::db::detail::SimpleSelectSource;
using platform::db::detail::SqlServerOdbcString;

namespace {

using db_test::Message;

// Substring test used to check error texts for the phrase a case expects and for a password that
// must stay out of them.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(OdbcMapping, ConnectionStringForSqlServer) {
  // Every accepted case ends with these two fixed attributes. They come last, so a braced value
  // never ends the string.
  const std::string tail = ";TDS_Version=7.4;ClientCharset=UTF-8";
  struct Case {
    ConnectionParams in;
    std::string want;
  } cases[] = {
      {{"LIBSRV", "library", "sa", "pw"}, "Driver=FreeTDS;Server=LIBSRV;Database=library;UID=sa;PWD=pw" + tail},
      {{"LIBSRV\\SQLEXPRESS", "library", "sa", "pw"},
       "Driver=FreeTDS;Server=LIBSRV\\SQLEXPRESS;Database=library;UID=sa;PWD=pw" + tail},
      {{"10.0.0.5,1433", "lib", "sa", "pw"}, "Driver=FreeTDS;Server=10.0.0.5;Port=1433;Database=lib;UID=sa;PWD=pw" + tail},
      // With a port the instance is not looked up.
      {{"LIBSRV\\SQLEXPRESS,1500", "lib", "sa", "pw"},
       "Driver=FreeTDS;Server=LIBSRV;Port=1500;Database=lib;UID=sa;PWD=pw" + tail},
      {{" tcp:LIBSRV , 01433 ", "lib", "sa", "pw"},
       "Driver=FreeTDS;Server=LIBSRV;Port=1433;Database=lib;UID=sa;PWD=pw" + tail},
      {{"(local)", "lib", "sa", "pw"}, "Driver=FreeTDS;Server=localhost;Database=lib;UID=sa;PWD=pw" + tail},
      {{"(LOCAL)\\SQLEXPRESS", "lib", "sa", "pw"},
       "Driver=FreeTDS;Server=localhost\\SQLEXPRESS;Database=lib;UID=sa;PWD=pw" + tail},
      {{".,1433", "lib", "sa", "pw"}, "Driver=FreeTDS;Server=localhost;Port=1433;Database=lib;UID=sa;PWD=pw" + tail},
      // An empty password, no database (the login's default), blanks dropped as ADO drops them.
      {{"LIBSRV", "", " sa ", ""}, "Driver=FreeTDS;Server=LIBSRV;UID=sa;PWD=" + tail},
      {{"LIBSRV", "图书馆", "管理员", "口令"}, "Driver=FreeTDS;Server=LIBSRV;Database=图书馆;UID=管理员;PWD=口令" + tail},
      // ';' is braced, and the fixed attributes keep every braced value off the end.
      {{"LIBSRV", "lib;2", "sa;x", "p;w=1"},
       "Driver=FreeTDS;Server=LIBSRV;Database={lib;2};UID={sa;x};PWD={p;w=1}" + tail},
      {{"LIBSRV", "lib", "sa", "{abc"}, "Driver=FreeTDS;Server=LIBSRV;Database=lib;UID=sa;PWD={{abc}" + tail},
      {{"LIBSRV", "lib", "sa", "a{b"}, "Driver=FreeTDS;Server=LIBSRV;Database=lib;UID=sa;PWD=a{b" + tail},
  };
  // The server name and password go to the failure output because those two fields vary most
  // between cases.
  for (const Case& c : cases) EXPECT_EQ(SqlServerOdbcString(c.in), c.want) << c.in.server << " / " << c.in.password;

  struct Refused {
    ConnectionParams in;
    std::string error;
  } refused[] = {
      {{"LIBSRV", "lib", "sa", "se}cret"}, "password holds the character '}'"},
      {{"LIBSRV", "lib}", "sa", "pw"}, "database name holds the character '}'"},
      {{"LIBSRV", "lib", "s}a", "pw"}, "user name holds the character '}'"},
      {{"LIB}SRV", "lib", "sa", "pw"}, "server name holds the character '}'"},
      {{"  ", "lib", "sa", "pw"}, "no SQL Server named"},
      {{"LIBSRV,", "lib", "sa", "pw"}, "is not a TCP port"},
      {{"LIBSRV,0", "lib", "sa", "pw"}, "\"0\" of the data source \"LIBSRV,0\" is not a TCP port"},
      {{"LIBSRV,65536", "lib", "sa", "pw"}, "is not a TCP port"},
      {{"LIBSRV,14x3", "lib", "sa", "pw"}, "is not a TCP port"},
      {{"LIBSRV\\", "lib", "sa", "pw"}, "names no instance"},
      {{",1433", "lib", "sa", "pw"}, "names no server"},
      {{"\\SQLEXPRESS", "lib", "sa", "pw"}, "names no server"},
  };
  // Message runs the lambda and yields the error text caught from it. Each refusal is matched on a
  // phrase of that text, not on the whole message.
  for (const Refused& r : refused) {
    std::string err = Message([&] { SqlServerOdbcString(r.in); });
    EXPECT_TRUE(Has(err, r.error)) << r.in.server << ": " << err;
    // Only the first case holds "se}cret", but every message is checked, so a message that echoed
    // all of its input would fail here.
    EXPECT_FALSE(Has(err, "se}cret")) << "a password never appears in a message";
  }
}

// The mapping reads the declared name before the reported SQL type. So SQL_DECIMAL with 4 digits
// is Currency for "money", "smallmoney" or no name, but Decimal for "decimal". SQLite's
// SQL_VARCHAR "money" is still Currency. The negative codes are paired only with the names the
// table gives them.
TEST(OdbcMapping, ReportedTypesGiveFieldTypes) {
  struct Case {
    int sqlType, digits;
    const char* name;
    FieldType want;
  } cases[] = {
      // As FreeTDS reports SQL Server's columns.
      {SQL_BIT, 0, "bit", FieldType::Boolean},
      {SQL_TINYINT, 0, "tinyint", FieldType::Integer},
      {SQL_SMALLINT, 0, "smallint", FieldType::Integer},
      {SQL_INTEGER, 0, "int", FieldType::Integer},
      {SQL_BIGINT, 0, "bigint", FieldType::Integer},
      {SQL_DECIMAL, 4, "money", FieldType::Currency},
      {SQL_DECIMAL, 4, "smallmoney", FieldType::Currency},
      {SQL_DECIMAL, 4, "", FieldType::Currency},
      {SQL_DECIMAL, 4, "decimal", FieldType::Decimal},
      {SQL_NUMERIC, 2, "numeric", FieldType::Decimal},
      {SQL_DECIMAL, 0, "", FieldType::Decimal},
      {SQL_FLOAT, 0, "float", FieldType::Float},
      {SQL_REAL, 0, "real", FieldType::Float},
      {SQL_TYPE_TIMESTAMP, 3, "datetime", FieldType::DateTime},
      {SQL_TYPE_TIMESTAMP, 0, "smalldatetime", FieldType::DateTime},
      {SQL_TYPE_TIMESTAMP, 7, "datetime2", FieldType::DateTime},
      {SQL_TYPE_DATE, 0, "date", FieldType::DateTime},
      {SQL_CHAR, 0, "char", FieldType::String},
      {SQL_VARCHAR, 0, "varchar", FieldType::String},
      {SQL_LONGVARCHAR, 0, "text", FieldType::String},
      {SQL_WCHAR, 0, "nchar", FieldType::WideString},
      {SQL_WVARCHAR, 0, "nvarchar", FieldType::WideString},
      {SQL_WVARCHAR, 0, "sysname", FieldType::WideString},
      {SQL_WLONGVARCHAR, 0, "ntext", FieldType::WideString},
      {SQL_WVARCHAR, 0, "", FieldType::WideString},
      {SQL_BINARY, 0, "timestamp", FieldType::Bytes},  // rowversion: eight bytes, no time
      {SQL_BINARY, 0, "binary", FieldType::Bytes},
      {SQL_VARBINARY, 0, "varbinary", FieldType::Bytes},
      {SQL_LONGVARBINARY, 0, "image", FieldType::Bytes},
      {SQL_GUID, 0, "uniqueidentifier", FieldType::String},
      {-154, 7, "time", FieldType::String},
      {-152, 0, "xml", FieldType::WideString},
      {-150, 0, "sql_variant", FieldType::String},
      // As SQLite's driver reports declared types it keeps as text.
      {SQL_VARCHAR, 0, "money", FieldType::Currency},
      {SQL_VARCHAR, 0, "decimal", FieldType::Decimal},
      {SQL_VARCHAR, 0, "nvarchar", FieldType::WideString},
      {SQL_TYPE_TIMESTAMP, 0, "timestamp", FieldType::DateTime},
      {SQL_INTEGER, 0, "INTEGER", FieldType::Integer},
  };
  for (const Case& c : cases) {
    // Each failure reports the SQL type code and name, so a bad row can be found among the cases.
    EXPECT_EQ(OdbcFieldType(c.sqlType, c.digits, c.name), c.want) << c.sqlType << " " << c.name;
  }
}

// The T-SQL that deletes one row of a table without a key: a condition a column,
// each as exact as what was read, and the values in the order of their marks.
TEST(OdbcMapping, OneRowOfAKeylessTableForSqlServer) {
  // Only the field type and declared name are set. Those are what the delete reads to choose each
  // column's condition, such as a cast for "image".
  auto column = [](FieldType type, const char* declared) {
    ColumnInfo c;
    c.type = type;
    c.declaredType = declared;
    return c;
  };
  const std::vector<ColumnInfo> columns = {
      column(FieldType::Integer, "int"),       column(FieldType::String, "varchar"),
      column(FieldType::DateTime, "datetime"), column(FieldType::Bytes, "varbinary"),
      column(FieldType::Bytes, "image"),       column(FieldType::Currency, "money"),
      column(FieldType::WideString, "ntext"),
  };
  const std::vector<std::string> names = {"\"n\"", "\"s\"", "\"d\"", "\"b\"", "\"i\"", "\"m\"", "\"t\""};
  // The 3 milliseconds make the datetime condition a one-millisecond range: >= when and <
  // DATEADD(millisecond, 1, when). That is why when appears twice among the parameters.
  const DateTime when{2024, 1, 5, 10, 20, 30, 3};
  // The null gives "IS NULL" and no mark. The datetime gives two marks, so seven columns still
  // bind seven parameters. Texts get "." appended, so "甲 " is sent as "甲 ." and its trailing blank
  // counts. The empty wide text is sent as ".".
  const std::vector<Value> values = {std::int64_t{7},       std::string("甲 "), when, std::string("\x00\xff", 2),
                                     std::monostate{}, Currency{125000}, std::string("")};
  detail::ParameterizedText del = detail::SqlServerDeleteOne("\"dbo\".\"Loose\"", names, columns, values);
  EXPECT_EQ(del.sql,
            "DELETE TOP (1) FROM \"dbo\".\"Loose\" WHERE \"n\" = ? AND "
            "CAST(\"s\" AS nvarchar(max)) + N'.' = ? COLLATE Latin1_General_BIN2 AND "
            "\"d\" >= ? AND \"d\" < DATEADD(millisecond, 1, ?) AND \"b\" = ? AND DATALENGTH(\"b\") = 2 AND "
            "\"i\" IS NULL AND \"m\" = ? AND CAST(\"t\" AS nvarchar(max)) + N'.' = ? COLLATE Latin1_General_BIN2");
  // The parameters come in mark order. The bytes keep their embedded zero, because
  // std::string("\x00\xff", 2) holds two bytes.
  const std::vector<std::pair<Value, FieldType>> params = {
      {std::int64_t{7}, FieldType::Integer},           {std::string("甲 ."), FieldType::String},
      {when, FieldType::DateTime},                     {when, FieldType::DateTime},
      {std::string("\x00\xff", 2), FieldType::Bytes}, {Currency{125000}, FieldType::Currency},
      {std::string("."), FieldType::WideString},
  };
  EXPECT_EQ(del.params, params);
  // Large binary values are compared once cast.
  del = detail::SqlServerDeleteOne("\"t\"", {"\"i\""}, {columns[4]}, {std::string("x")});
  // For "x", DATALENGTH is 1. The length test is joined to every bytes equality, as the varbinary
  // column above shows with 2.
  EXPECT_EQ(del.sql, "DELETE TOP (1) FROM \"t\" WHERE CAST(\"i\" AS varbinary(max)) = ? AND DATALENGTH(\"i\") = 1");
}

// A result is the dotted name parts, whether the list is "*", and the bare column names. Brackets,
// quotes and a table prefix are taken off, as with DataChange.[Sou Id] giving "Sou Id". Only the
// first statement is read, and words inside quotes and comments are not taken for keywords.
TEST(OdbcMapping, PlainSelectNamesItsTable) {
  using Cols = std::vector<std::string>;
  struct Case {
    const char* sql;
    std::optional<SelectSource> want;
  } cases[] = {
      {"Select * from DataChange Order By ChangeId", SelectSource{{"DataChange"}, true, {}}},
      {"select ChangeId, SouId from dbo.DataChange where CmdType='D'",
       SelectSource{{"dbo", "DataChange"}, false, Cols{"ChangeId", "SouId"}}},
      {"SELECT [ChangeId],DataChange.[Sou Id] FROM [lib].[dbo].[DataChange];",
       SelectSource{{"lib", "dbo", "DataChange"}, false, Cols{"ChangeId", "Sou Id"}}},
      {"select 读者编号, 姓名 from \"读者\" -- the readers\n order by 姓名",
       SelectSource{{"读者"}, false, Cols{"读者编号", "姓名"}}},
      {"select * from t where a in (select b from u union select c from v)", SelectSource{{"t"}, true, {}}},
      {"select * from t where s = 'x union y' /* union */", SelectSource{{"t"}, true, {}}},
      {"select * from t; select * from u", SelectSource{{"t"}, true, {}}},
      // Nothing that could give a row another table's key, or a key of another column.
      {"select SouId as ChangeId from DataChange", std::nullopt},
      {"select SouId ChangeId from DataChange", std::nullopt},
      {"select ChangeId+0 from DataChange", std::nullopt},
      {"select max(ChangeId) from DataChange", std::nullopt},
      {"select top 10 * from DataChange", std::nullopt},
      {"select distinct ChangeId from DataChange", std::nullopt},
      {"select *, ChangeId from DataChange", std::nullopt},
      {"select d.* from DataChange d", std::nullopt},
      {"select * from DataChange d", std::nullopt},
      {"select * from a, b", std::nullopt},
      {"select * from a join b on a.x = b.x", std::nullopt},
      {"select * from a where x = 1 union select * from b", std::nullopt},
      {"select * from a group by x", std::nullopt},
      {"select * from (select * from a) x", std::nullopt},
      {"select * from a with (nolock)", std::nullopt},
      {"insert into a select * from b", std::nullopt},
      {"select * from [a", std::nullopt},
      {"select 1", std::nullopt},
  };
  // The SQL itself is printed on failure, since each case is identified by its text.
  for (const Case& c : cases) EXPECT_EQ(SimpleSelectSource(c.sql), c.want) << c.sql;
}

// --- through unixODBC with SQLite's driver ------------------------------------------

namespace {

// The file is made and filled on the SQLite backend, then opened through ODBC.
class OdbcSqlite : public db_test::FolderTest {
 protected:
  // The "odbc:" prefix picks the ODBC backend. The rest is handed on as an ODBC connection string
  // that names the SQLite3 driver and the file.
  static void Connect(Connection& c, const fs::path& file) {
    ConnectTo(c, "odbc:Driver=SQLite3;Database=" + file.string());
  }
};

}  // namespace

// With a way of waiting, the connect is made on a helper thread; the connection is
// the caller's as without one.
TEST_F(OdbcSqlite, AConnectMadeWhileTheCallerWaitsGivesAWorkingConnection) {
  fs::path file = MakeDatabase("create table t(n int primary key)\ninsert into t values(7)");
  // The wait sleeps for each step it is given and returns true, so the connect is never given up.
  SetThreadBusyWait([](std::chrono::milliseconds step) {
    std::this_thread::sleep_for(step);
    return true;
  });
  Connection c;
  Connect(c, file);
  // The wait belongs to the thread, so it is cleared before the checks. Later opens on this thread
  // then run without it.
  SetThreadBusyWait({});
  EXPECT_TRUE(c.Connected());
  // A read and then a write show that the connection made on the helper thread works on the
  // caller's thread.
  EXPECT_EQ(Text(c, "select n from t"), "7");
  EXPECT_EQ(c.Execute("insert into t values(8)"), 1);
}

TEST_F(OdbcSqlite, RecordSetHoldsEveryRowWithItsType) {
  const std::string longText(5000, 'x');
  fs::path file = MakeDatabase(
      "create table 图书(编号 int primary key, 可借 bit, 价格 money, 折扣 decimal(12,4), 系数 float,"
      " 入库日期 datetime, 书名 varchar(100), 刊名 nvarchar(100), 封面 blob)\n"
      "insert into 图书 values(1, 1, 59.7, '2.00005', 0.1, '2023-09-01 14:20:05.250', '红楼梦', N'读者',"
      " x'00ff10')\n"
      "insert into 图书 values(2, 0, '12.34567', 3, 1e20, '2024-02-20', '𠀀字" + longText + "', '', null)\n"
      "insert into 图书 values(3, null, null, null, null, null, null, null, null)");
  Connection c;
  Connect(c, file);
  EXPECT_TRUE(c.Connected());
  Query q(c);
  q.SetSql("select * from 图书 order by 编号");
  q.Open();
  // The whole result is held once opened, so the count is known before any row is walked.
  ASSERT_EQ(q.RecordCount(), 3);
  const char* names[] = {"编号", "可借", "价格", "折扣", "系数", "入库日期", "书名", "刊名", "封面"};
  const FieldType types[] = {FieldType::Integer, FieldType::Boolean,  FieldType::Currency,
                             FieldType::Decimal, FieldType::Float,    FieldType::DateTime,
                             FieldType::String,  FieldType::WideString, FieldType::Bytes};
  ASSERT_EQ(q.FieldCount(), std::size(names));
  for (size_t i = 0; i < q.FieldCount(); ++i) {
    EXPECT_EQ(q.Fields(i).Name(), names[i]);
    EXPECT_EQ(q.Fields(i).Type(), types[i]) << names[i];
    // Every column, including the blob, reports the table it came from, because the select reads
    // one table.
    EXPECT_EQ(q.Fields(i).Info().baseTable, "图书") << names[i];
  }
  EXPECT_EQ(q.FieldByName("价格").Info().declaredType, "money");

  EXPECT_EQ(q.FieldByName("编号").AsInteger(), 1);
  EXPECT_EQ(q.FieldByName("可借").AsString(), "True");
  // Currency keeps four decimal places as whole units: 59.7 × 10000 = 597000.
  EXPECT_EQ(q.FieldByName("价格").AsCurrency().units, 597000);
  EXPECT_EQ(q.FieldByName("折扣").AsString(), "2");  // 2.00005 to even
  EXPECT_EQ(q.FieldByName("系数").AsFloat(), 0.1);
  EXPECT_EQ(q.FieldByName("入库日期").AsDateTime(), (DateTime{2023, 9, 1, 14, 20, 5, 250}));
  EXPECT_EQ(q.FieldByName("书名").AsString(), "红楼梦");
  EXPECT_EQ(q.FieldByName("刊名").AsString(), "读者");
  EXPECT_EQ(q.FieldByName("封面").AsString(), std::string("\x00\xff\x10", 3));
  EXPECT_TRUE(q.FieldByName("封面").IsBytes());
  EXPECT_FALSE(q.FieldByName("书名").IsBytes());

  q.Next();
  EXPECT_FALSE(q.FieldByName("可借").AsBoolean());
  // '12.34567', stored as text, rounds to four places: 12.3457.
  EXPECT_EQ(q.FieldByName("价格").AsString(), "12.3457");
  EXPECT_EQ(q.FieldByName("系数").AsFloat(), 1e20);
  EXPECT_FALSE(q.FieldByName("入库日期").AsDateTime().HasTimeOfDay());
  // A character outside the BMP and a text longer than one read of the driver.
  EXPECT_EQ(q.FieldByName("书名").AsString(), "𠀀字" + longText);
  EXPECT_FALSE(q.FieldByName("刊名").IsNull());
  // An empty nvarchar stays an empty value, not a null.
  EXPECT_EQ(q.FieldByName("刊名").AsString(), "");

  q.Next();
  // Column 0 is skipped because row 3's primary key, 3, is not null.
  for (size_t i = 1; i < q.FieldCount(); ++i) EXPECT_TRUE(q.Fields(i).IsNull()) << names[i];
  q.Next();
  EXPECT_TRUE(q.Eof());

  // Expressions and aliases as the driver names them.
  q.SetSql("select count(*) as 册数, 'S01' as StationId from 图书");
  q.Open();
  EXPECT_EQ(q.FieldByName("册数").AsInteger(), 3);
  // "stationid" finds the column named StationId, so lookup by name ignores case.
  EXPECT_EQ(q.FieldByName("stationid").AsString(), "S01");
  // An expression column names no base table.
  EXPECT_EQ(q.FieldByName("册数").Info().baseTable, "");
}

TEST_F(OdbcSqlite, UnknownDriverIsAnError) {
  Connection c;
  // An empty or blank string after the prefix fails as an unknown driver does. "ODBC:" in capitals
  // also reaches the ODBC backend.
  for (const char* source : {"odbc:Driver=NoSuchDriver;Database=x", "odbc:", "ODBC:  "}) {
    c.SetConnectionString("", {source, "", "", ""});
    std::string err = Message([&] { c.Open(); });
    EXPECT_NE(err, "(no error)") << source;
    EXPECT_FALSE(c.Connected()) << source;
  }
  // PWD inside the ODBC string must not reach the error text, just as the password field must not.
  c.SetConnectionString("", {"odbc:Driver=NoSuchDriver;PWD=secret", "", "", ""});
  std::string err = Message([&] { c.Open(); });
  EXPECT_TRUE(Has(err, "cannot connect to the ODBC data source")) << err;
  EXPECT_FALSE(Has(err, "secret")) << err;
}

// --- FreeTDS against loopback servers -------------------------------------------------

namespace {

// A loopback TCP socket on a port of its own: bound only (connections are refused),
// listening without ever answering, or answering the pre-login and keeping what the
// client's login packet says.
class LoopbackServer {
 public:
  // Refuse binds without listen, so connects are refused. Silent listens but never accepts, so the
  // kernel completes the handshake and nothing more comes. ReadLogin runs Serve on its own thread.
  enum Mode { Refuse, Silent, ReadLogin };

  // The zeroed address leaves port 0, so bind takes a free port. getsockname then reads back which
  // one.
  explicit LoopbackServer(Mode mode) : mode_(mode) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (mode_ != Refuse && listen(fd_, 8) != 0) throw std::runtime_error("listen");
    if (mode_ == ReadLogin) thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is set and the thread joined before close, so Serve never polls a closed socket.
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

  int Port() const { return port_; }

  struct Login {
    std::string server, user, password, database;
  };
  // A copy is taken under the lock, because Serve appends from its own thread while a test reads.
  std::vector<Login> Logins() {
    std::lock_guard<std::mutex> lock(mu_);
    return logins_;
  }

 private:
  // True only when data or a connection is pending within ms milliseconds. A timeout or a poll
  // error both give false.
  static bool Wait(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  // One TDS packet: its type and payload; false when the peer closed or is silent.
  bool ReadPacket(int c, unsigned char& type, std::string& payload) {
    // Every packet starts with an 8-byte header. A stream that ends or stays silent for 5 s inside
    // it ends the exchange.
    std::string head;
    if (!ReadN(c, 8, head)) return false;
    type = static_cast<unsigned char>(head[0]);
    // Bytes 2 and 3 are a big-endian length that counts the header. For example, 0x00 0x3A gives
    // 58, so 50 payload bytes follow. A length under 8 is refused.
    size_t len = (static_cast<unsigned char>(head[2]) << 8) | static_cast<unsigned char>(head[3]);
    return len >= 8 && ReadN(c, len - 8, payload);
  }
  // Keeps reading until exactly n bytes are held. It waits at most 5 s before each read and never
  // reads past n, so the next packet's bytes stay in the socket.
  bool ReadN(int c, size_t n, std::string& out) {
    out.clear();
    while (out.size() < n) {
      if (!Wait(c, 5000)) return false;
      char buf[4096];
      ssize_t got = read(c, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) return false;
      out.append(buf, static_cast<size_t>(got));
    }
    return true;
  }

  // The pre-login answer: a version and "encryption not supported".
  static void AnswerPrelogin(int c) {
    // Sent as it stands. The code only frames these bytes.
    const unsigned char body[] = {0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00, 0x01, 0xFF,
                                  0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00, 0x02};
    // The header is type 0x04, then a length that fits in byte 3 because the body is 18 bytes: 8 +
    // 18 = 26.
    std::string p = {0x04, 0x01, 0x00, static_cast<char>(8 + sizeof body), 0x00, 0x00, 0x01, 0x00};
    p.append(reinterpret_cast<const char*>(body), sizeof body);
    // The write's result is not checked, so a peer that has gone simply makes the next read fail.
    ssize_t ignored = write(c, p.data(), p.size());
    (void)ignored;
  }

  // At offset at, the login holds a little-endian 16-bit offset and a count of UTF-16 units. The
  // text is turned into UTF-8 and stops early rather than read past the payload.
  static std::string Ucs2(const std::string& login, size_t at, bool password) {
    auto u16 = [&](size_t i) {
      return static_cast<size_t>(static_cast<unsigned char>(login[i])) |
             (static_cast<size_t>(static_cast<unsigned char>(login[i + 1])) << 8);
    };
    size_t offset = u16(at), chars = u16(at + 2);
    std::string out;
    for (size_t k = 0; k < chars && offset + 2 * k + 1 < login.size(); ++k) {
      unsigned char b[2] = {static_cast<unsigned char>(login[offset + 2 * k]),
                            static_cast<unsigned char>(login[offset + 2 * k + 1])};
      // Each password byte is XORed with 0xA5, then its two nibbles are swapped. For example, 0x00
      // becomes 0xA5, then 0x5A.
      if (password) {
        for (unsigned char& x : b) {
          x ^= 0xA5;
          x = static_cast<unsigned char>((x << 4) | (x >> 4));
        }
      }
      std::uint32_t cp = b[0] | (b[1] << 8);  // the tests keep to the BMP
      // Each unit becomes one, two or three UTF-8 bytes. For example, 图 (U+56FE) gives E5 9B BE.
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    return out;
  }

  // Polling every 50 ms lets the destructor's stop_ end the loop soon after it is set. Connections
  // are served one at a time.
  void Serve() {
    while (!stop_) {
      if (!Wait(fd_, 50)) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      unsigned char type = 0;
      std::string payload;
      while (ReadPacket(c, type, payload)) {
        // A packet of type 0x12 gets the pre-login answer, and the loop reads on for the next
        // packet.
        if (type == 0x12) {
          AnswerPrelogin(c);
        } else if (type == 0x10 && payload.size() >= 72) {
          std::lock_guard<std::mutex> lock(mu_);
          logins_.push_back({Ucs2(payload, 52, false), Ucs2(payload, 40, false), Ucs2(payload, 44, true),
                             Ucs2(payload, 68, false)});
          break;  // and close: the login never completes
        } else {
          break;
        }
      }
      close(c);
    }
  }

  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the test thread sets it while Serve reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards logins_ between Serve and Logins().
  std::mutex mu_;
  std::vector<Login> logins_;
};

}  // namespace

TEST(OdbcSqlServer, ServerThatDoesNotAnswerFailsOpen) {
  // A refused connect and one that never gets an answer must both fail with the same message.
  for (auto mode : {LoopbackServer::Refuse, LoopbackServer::Silent}) {
    LoopbackServer server(mode);
    std::string source = "127.0.0.1," + std::to_string(server.Port());
    Connection c;
    // The password is given both in the ADO-style string and in the parameters. Neither may reach
    // the message.
    c.SetConnectionString("Provider=SQLOLEDB.1;Password=secret;Data Source=" + source,
                          {source, "library", "sa", "secret"});
    c.SetConnectTimeout(1s);  // the silent server is given up after it
    std::string err = Message([&] { c.Open(); });
    EXPECT_TRUE(Has(err, "cannot connect to SQL Server " + source)) << err;
    EXPECT_FALSE(Has(err, "secret")) << err;
    EXPECT_FALSE(c.Connected());
    // A connection that failed to open throws on use.
    EXPECT_THROW(c.Execute("select 1"), DbError);
  }
}

// The calling thread's way of waiting (a program's event loop) goes on through a
// connect, which runs where that wait can give it up: a server that never answers
// holds the open only until the wait is given up. The driver's connect, which cannot
// be stopped, ends later by itself at its own time limit and closes what it opened.
TEST(OdbcSqlServer, TheConnectRunsWhereTheCallersWaitCanGiveItUp) {
  LoopbackServer server(LoopbackServer::Silent);
  const std::string source = "127.0.0.1," + std::to_string(server.Port());
  // The step counter shows that the wait ran during the connect. giveUp is read by the wait on the
  // opening thread.
  std::atomic<int> steps{0};
  bool giveUp = false;
  SetThreadBusyWait([&](std::chrono::milliseconds step) {
    ++steps;
    std::this_thread::sleep_for(step);
    return !giveUp;
  });
  // Clears the thread's wait on every way out of the test, including a failed assertion.
  struct Reset {
    ~Reset() { SetThreadBusyWait({}); }
  } reset;

  // A wait that goes on ends with the driver's own answer at its time limit.
  Connection waited;
  waited.SetConnectionString("", {source, "library", "sa", "secret"});
  waited.SetConnectTimeout(1s);
  std::string err = Message([&] { waited.Open(); });
  EXPECT_TRUE(Has(err, "cannot connect to SQL Server " + source)) << err;
  EXPECT_GT(steps.load(), 0);
  // Counts connects given up while the driver's call still runs. None is left when the wait never
  // gives up.
  EXPECT_EQ(AbandonedOpens(), 0);

  giveUp = true;
  Connection given;
  given.SetConnectionString("", {source, "library", "sa", "secret"});
  // The 5 s limit is longer than the wait takes to give up, so the message must come from giving
  // up, not from the time limit.
  given.SetConnectTimeout(5s);
  err = Message([&] { given.Open(); });
  EXPECT_EQ(err, "the connection to SQL Server " + source + " was given up");
  EXPECT_FALSE(given.Connected());
  EXPECT_EQ(AbandonedOpens(), 1);
  // Polls for up to 6000 × 10 ms = 60 s for the abandoned connect to end by itself.
  for (int i = 0; i < 6000 && AbandonedOpens() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(AbandonedOpens(), 0);  // ended at the driver's time limit
}

// What FreeTDS puts into its login packet is what the values were: the braces of
// the connection string are read back off.
TEST(OdbcSqlServer, LoginCarriesTheValues) {
  // One server serves every case. Each open fails because the server closes once it has read the
  // login, and the latest login is the last one kept.
  LoopbackServer server(LoopbackServer::ReadLogin);
  struct Case {
    std::string database, user, password;
  } cases[] = {
      {"library", "sa", "pw"},
      {"图书;馆", "管理员;1", "p;w=x"},
      {"lib", "sa", ""},
      {"lib", "sa", "{abc"},
  };
  // The cases cover ';' and '=' that need braces, an empty password, and a leading '{' that is
  // doubled in the string.
  for (const Case& k : cases) {
    std::string source = "127.0.0.1," + std::to_string(server.Port());
    Connection c;
    c.SetConnectionString("", {source, k.database, k.user, k.password});
    c.SetConnectTimeout(5s);
    EXPECT_THROW(c.Open(), DbError);
    auto logins = server.Logins();
    ASSERT_FALSE(logins.empty()) << k.password;
    // The server field holds only the address, because the port travels as its own attribute.
    EXPECT_EQ(logins.back().server, "127.0.0.1");
    EXPECT_EQ(logins.back().database, k.database);
    EXPECT_EQ(logins.back().user, k.user);
    EXPECT_EQ(logins.back().password, k.password);
  }
}
