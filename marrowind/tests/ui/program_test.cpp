// The marrowind program itself, started as child processes in a program folder of
// their own, with message boxes on standard error.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

#include "library_fixture.h"
#include "loopback_ports.h"
#include "platform/db.h"
#include "platform/service.h"
#include "test_center.h"
#include "ui_test_support.h"
#include "unwritable.h"

namespace fs = std::filesystem;
using marrowind::test::DatabaseLock;
using marrowind::test::TempFolder;
using marrowind::testing::RecordedRequest;
using marrowind::testing::Reply;
using marrowind::testing::ReplyMode;

namespace {

// marrowind::test::kPatience for the waits of Qt, which take milliseconds.
constexpr int kPatienceMs = static_cast<int>(marrowind::test::kPatience.count());
// Longer than any stop takes under load, shorter than the time limits a stop must not
// wait for (the center's 60 s for a reply, the driver's 15 s for a connect). What a
// stop takes is printed, "[ measured ]".
constexpr int kStopBound = 10000;

// True once `done` holds, `ms` then being the time it took; false after `limit`.
bool WaitFor(const std::function<bool()>& done, qint64& ms, int limit = kPatienceMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit) return false;
    QThread::msleep(20);
  }
  ms = t.elapsed();
  return true;
}

bool WaitFor(const std::function<bool()>& done) {
  qint64 ms = 0;
  return WaitFor(done, ms);
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = folder_.Path() / "marrowind";
    fs::copy_file(MARROWIND_PROGRAM, program_);
    fs::create_directory(folder_.Path() / "runtime");
    fs::permissions(folder_.Path() / "runtime", fs::perms::owner_all);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    env_.insert("TOMEVALE_MESSAGE_BOXES", "stderr");
    env_.insert("XDG_RUNTIME_DIR", Path(folder_.Path() / "runtime"));  // the single-instance lock
    env_.insert("TOMEVALE_REGISTRY_ROOT", Path(folder_.Path() / "registry"));
    env_.remove("TOMEVALE_TICK_MS");
  }

  static QString Path(const fs::path& p) { return QString::fromStdString(p.string()); }

  std::unique_ptr<QProcess> Start(const QStringList& args = {}) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env_);
    p->setWorkingDirectory(Path(folder_.Path()));
    p->start(Path(program_), args);
    EXPECT_TRUE(p->waitForStarted(kPatienceMs));
    return p;
  }

  // Reads the process's standard error until it holds `text`.
  static bool WaitForError(QProcess& p, const QString& text, QString& seen, int ms = kPatienceMs) {
    QElapsedTimer t;
    t.start();
    while (!seen.contains(text)) {
      if (t.elapsed() > ms || p.state() == QProcess::NotRunning) return false;
      p.waitForReadyRead(100);
      seen += QString::fromUtf8(p.readAllStandardError());
    }
    return true;
  }

  static QString Finish(QProcess& p, int ms = kPatienceMs) {
    EXPECT_TRUE(p.waitForFinished(ms));
    return QString::fromUtf8(p.readAllStandardError());
  }

  // The program's library: the fixture database, DataSet.ini, and the cluster
  // settings pointing at `url` (none: not configured).
  void Library(const std::string& url = "") {
    marrowind::test::CreateLibraryDatabase(folder_.Path() / "library.db");
    marrowind::test::WriteDataSetIni(folder_.Path(), {.server = "sqlite:library.db"});
    if (!url.empty()) {
      Sql("insert into SystemRul (SystemCode,SysTemName,Content) values(14,'GroupUrl','" + url +
          "'),(15,'GroupId','S01'),(16,'GroupPw','pw')");
    }
  }
  std::int64_t Sql(const std::string& text) {
    platform::db::Connection c;
    const std::string file = (folder_.Path() / "library.db").string();
    c.SetConnectionString("", {"sqlite:" + file, "", "", ""});
    c.Open();
    return c.Execute(text);
  }
  int JournalRows() {
    platform::db::Connection c;
    c.SetConnectionString("", {"sqlite:" + (folder_.Path() / "library.db").string(), "", "", ""});
    c.Open();
    platform::db::Query q(c);
    q.SetSql("select count(*) from DataChange");
    q.Open();
    return static_cast<int>(q.Fields(0).AsInteger());
  }

  // True once the program has run its Initialize: the machine key exists.
  bool WaitInitialized(QProcess& p, int ms = kPatienceMs) {
    const fs::path key = folder_.Path() / "registry" / "HKLM" / "SOFTWARE" / "Velmora" / "TomevaleSer";
    QElapsedTimer t;
    t.start();
    while (!fs::is_directory(key) && t.elapsed() < ms && p.state() == QProcess::Running) p.waitForFinished(20);
    return fs::is_directory(key) && p.state() == QProcess::Running;
  }

  // SIGTERM, as the service manager stops the program: the time until it has ended.
  static qint64 Terminate(QProcess& p) {
    QElapsedTimer t;
    t.start();
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(kPatienceMs));
    return t.elapsed();
  }

  // Started as the service: the service manager knows a unit of the service's name
  // whose account is this process's user.
  void AsService() {
    const fs::path units = folder_.Path() / "units";
    fs::create_directories(units);
    std::ofstream(units / "TomevaleServer.service")
        << "[Service]\nExecStart=/bin/true\nUser=" << platform::service::CurrentUserName() << "\n";
    env_.insert("SYSTEMD_UNIT_PATH", Path(units));
    env_.remove("TOMEVALE_MESSAGE_BOXES");  // the service road sends them to standard error itself
  }

  TempFolder folder_;
  fs::path program_;
  QProcessEnvironment env_;
};

}  // namespace

TEST_F(Program, ASecondStartIsRefusedBeforeAnyDatabaseConnection) {
  // No database: every start that connects says so, the first one included.
  marrowind::test::WriteDataSetIni(folder_.Path(), {.server = "sqlite:missing.db"});
  auto first = Start();
  QString firstErr;
  ASSERT_TRUE(WaitForError(*first, QString::fromUtf8("错误: 连接数据库失败，请检查数据库配置！"), firstErr)) << firstErr.toStdString();

  for (const char* arg : {"", "+INSTALL"}) {  // a plus sign makes no switch
    auto second = Start(*arg ? QStringList{arg} : QStringList{});
    const QString err = Finish(*second);
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(err.toStdString(), "TomevaleServer: The Socket Server is already running\n") << arg;
  }
  EXPECT_EQ(first->state(), QProcess::Running);

  // The switches run beside the first copy: no lock, nothing installed, nothing run.
  for (const char* arg : {"/install", "-UnInstall", "\\INSTALL"}) {
    auto sw = Start({arg});
    const QString err = Finish(*sw);
    EXPECT_EQ(sw->exitCode(), 0) << arg;
    EXPECT_TRUE(err.contains("nothing is installed or removed")) << err.toStdString();
    EXPECT_FALSE(err.contains(QString::fromUtf8("连接数据库失败"))) << arg;
  }

  first->terminate();  // SIGTERM, as the service manager stops it
  Finish(*first);
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);

  // The lock went with the first copy.
  auto again = Start();
  QString againErr;
  EXPECT_TRUE(WaitForError(*again, QString::fromUtf8("连接数据库失败"), againErr)) << againErr.toStdString();
  again->terminate();
  Finish(*again);
}

TEST_F(Program, StopSignalEndsAConnectedProgramWithItsIdleWorker) {
  marrowind::test::CreateLibraryDatabase(folder_.Path() / "library.db");
  marrowind::test::WriteDataSetIni(folder_.Path(), {.server = "sqlite:library.db"});
  auto p = Start();
  ASSERT_TRUE(WaitInitialized(*p));
  QElapsedTimer t;
  t.start();
  p->terminate();
  const QString err = Finish(*p);
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 0);
  EXPECT_TRUE(err.isEmpty()) << err.toStdString();
  // An idle worker ends when asked; the exit wait bounds it at 1000 ms.
  EXPECT_LT(t.elapsed(), kStopBound);
}

// SIGTERM ends the program at once whatever it is doing, and loses no journal row.
// (The figures printed are the time from the signal to the end.)
enum class State { Idle, LoginToASilentCenter, PostToASilentCenter, WaitForALockedDatabase };

void PrintTo(State s, std::ostream* os) { *os << static_cast<int>(s); }

class ProgramStop : public Program, public ::testing::WithParamInterface<State> {};

TEST_P(ProgramStop, StopSignalEndsTheProgramAtOnce) {
  const State state = GetParam();
  // In the locked state the login locks the database before it answers, so that the
  // tick's next step, the journal snapshot, waits for the lock.
  std::unique_ptr<DatabaseLock> lock;
  std::atomic<bool> locked{false};
  marrowind::testing::TestCenter center;
  center.set_handler("Api/GroupLogin", [&](const RecordedRequest&) {
    if (state == State::LoginToASilentCenter) return Reply{.mode = ReplyMode::NeverAnswer};
    if (state == State::WaitForALockedDatabase && !locked) {
      lock = std::make_unique<DatabaseLock>(folder_.Path() / "library.db");
      locked = true;
    }
    return Reply{.body = "\"OK7\""};
  });
  center.set_handler("api/StationData", [](const RecordedRequest&) { return Reply{.mode = ReplyMode::NeverAnswer}; });
  Library(center.base_url());
  const int rows = JournalRows();
  ASSERT_GT(rows, 0);
  if (state != State::Idle) env_.insert("TOMEVALE_TICK_MS", "50");
  auto p = Start();
  ASSERT_TRUE(WaitInitialized(*p));
  switch (state) {
    case State::Idle:
      break;
    case State::LoginToASilentCenter:
      ASSERT_TRUE(center.wait_for_requests(1, marrowind::test::kPatience));
      break;
    case State::PostToASilentCenter:
      ASSERT_TRUE(center.wait_for_requests(2, marrowind::test::kPatience));
      ASSERT_EQ(center.requests_to("api/StationData").size(), 1u);
      break;
    case State::WaitForALockedDatabase:
      ASSERT_TRUE(WaitFor([&] { return locked.load(); }));
      ASSERT_TRUE(lock->Held());
      break;
  }
  const qint64 ms = Terminate(*p);
  std::cout << "[ measured ] SIGTERM to exit: " << ms << " ms" << std::endl;
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 0);
  EXPECT_TRUE(QString::fromUtf8(p->readAllStandardError()).isEmpty());
  EXPECT_LT(ms, kStopBound);  // no wait of the center's or the database's holds it up
  lock.reset();
  EXPECT_EQ(JournalRows(), rows);  // nothing acknowledged, nothing deleted
  if (state == State::WaitForALockedDatabase) {
    EXPECT_EQ(center.requests_to("api/StationData").size(), 0u);  // stopped before its snapshot
  }
}

INSTANTIATE_TEST_SUITE_P(States, ProgramStop,
                         ::testing::Values(State::Idle, State::LoginToASilentCenter, State::PostToASilentCenter,
                                           State::WaitForALockedDatabase),
                         [](const ::testing::TestParamInfo<State>& i) {
                           switch (i.param) {
                             case State::Idle: return "Idle";
                             case State::LoginToASilentCenter: return "InsideALoginTheCenterNeverAnswers";
                             case State::PostToASilentCenter: return "InsideAPostTheCenterNeverAnswers";
                             case State::WaitForALockedDatabase: return "InsideATickWaitingForALockedDatabase";
                           }
                           return "?";
                         });

// Started by the service manager, a program whose database would never sync says so on
// standard error and ends with status 1, for the unit's Restart=on-failure: a database
// it cannot open (followed by the reason), one it cannot write, one without the
// journal.
TEST_F(Program, ServiceWithoutADatabaseToSyncEndsWithStatusOne) {
  AsService();
  const std::string failed = "错误: 连接数据库失败，请检查数据库配置！\n";
  const std::string library = (folder_.Path() / "library.db").string();
  Library();
  std::ofstream(folder_.Path() / "empty.db").flush();  // an empty file is an empty database
  struct Case {
    const char* what;
    std::string server;
    bool readOnly;
    std::string err;
  } cases[] = {
      {"missing", "sqlite:missing.db", false,
       failed + "marrowind: database file not found: " + (folder_.Path() / "missing.db").string() + "\n"},
      {"read-only", "sqlite:library.db", true,
       failed + "marrowind: the folder of the database file " + library + " cannot be written: "},
      {"no journal", "sqlite:empty.db", false,
       "marrowind: the database of data source sqlite:empty.db holds no table DataChange: there is nothing to sync\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    marrowind::test::WriteDataSetIni(folder_.Path(), {.server = c.server});
    std::unique_ptr<db_test::Unwritable> readOnly;
    if (c.readOnly) {
      readOnly = std::make_unique<db_test::Unwritable>(folder_.Path());
      if (!readOnly->Made()) GTEST_SKIP() << db_test::Unwritable::Why();
    }
    auto p = Start();
    const QString err = Finish(*p);
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 1);
    EXPECT_TRUE(err.toStdString().starts_with(c.err)) << err.toStdString();
    EXPECT_EQ(err.count('\n'), c.err.starts_with(failed) ? 2 : 1) << err.toStdString();
  }

  // With its database it runs, its ticks logging in, until stopped.
  fs::remove(folder_.Path() / "library.db");
  marrowind::testing::TestCenter center;
  Library(center.base_url());
  env_.insert("TOMEVALE_TICK_MS", "50");
  auto ok = Start();
  ASSERT_TRUE(center.wait_for_requests(1, marrowind::test::kPatience));
  EXPECT_EQ(ok->state(), QProcess::Running);
  Terminate(*ok);
  EXPECT_EQ(ok->exitCode(), 0);
}

// SIGTERM while the start-up connection waits for a SQL Server that takes the
// connection and never answers ends the program at once with status 0, on either road:
// the stop is not held up until the driver's own time limit (15 s) has passed.
TEST_F(Program, StopSignalEndsAStartWaitingForASilentSqlServer) {
  marrowind::test::MuteListener server;
  marrowind::test::WriteDataSetIni(folder_.Path(), {.server = "127.0.0.1," + std::to_string(server.Port())});
  for (bool service : {false, true}) {
    SCOPED_TRACE(service ? "service" : "tray");
    if (service) AsService();
    auto p = Start();
    ASSERT_TRUE(server.WaitForConnection(kPatienceMs));  // the driver's login waits for an answer
    const qint64 ms = Terminate(*p);
    std::cout << "[ measured ] SIGTERM to exit, start-up connection to a silent SQL Server, "
              << (service ? "service" : "tray") << " road: " << ms << " ms, status " << p->exitCode() << std::endl;
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p->readAllStandardError()).toStdString(), "");
    EXPECT_LT(ms, kStopBound);
  }
}

// A DataSet.ini that is no regular file is not opened as one (a pipe would hold the
// start in its open, a link to /dev/zero be read until memory runs out): the start goes
// the way of a missing one, the start-up message at once.
TEST_F(Program, ADataSetIniThatIsNoFileIsAFailedConnection) {
  const fs::path ini = folder_.Path() / "DataSet.ini";
  ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
  auto tray = Start();
  QString err;
  EXPECT_TRUE(WaitForError(*tray, QString::fromUtf8("错误: 连接数据库失败，请检查数据库配置！"), err)) << err.toStdString();
  Terminate(*tray);
  EXPECT_EQ(tray->exitCode(), 0);

  fs::remove(ini);
  fs::create_symlink("/dev/zero", ini);
  AsService();
  auto service = Start();
  err = Finish(*service);
  EXPECT_EQ(service->exitCode(), 1);
  EXPECT_TRUE(err.contains(QString::fromUtf8("错误: 连接数据库失败，请检查数据库配置！"))) << err.toStdString();
}

// Stopped while the tick's login waits for the system's name lookup (here held up by a
// preloaded getaddrinfo), the program ends at once, and without destroying its static
// objects while the login's helper thread is still inside the lookup: the helper would
// go on to use them.
TEST_F(Program, StopDuringASlowNameLookupEndsWithoutDestroyingWhatTheHelperUses) {
  marrowind::testing::TestCenter center;  // never reached: the name does not resolve
  Library("http://center.test:" + std::to_string(center.port()) + "/");
  const fs::path marks = folder_.Path() / "marks";
  fs::create_directory(marks);
  env_.insert("TOMEVALE_TICK_MS", "50");
  env_.insert("LD_PRELOAD", SLOW_RESOLVER);
  env_.insert("SLOW_RESOLVER_NAME", "center.test");
  env_.insert("SLOW_RESOLVER_MS", QString::number(10 * kPatienceMs));
  env_.insert("SLOW_RESOLVER_DIR", Path(marks));
  // A sanitizer runtime must otherwise come first of all libraries.
  if (env_.contains("ASAN_OPTIONS")) env_.insert("ASAN_OPTIONS", env_.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
  auto p = Start();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marks / "lookup"); }));
  const qint64 ms = Terminate(*p);
  std::cout << "[ measured ] SIGTERM to exit, login inside a slow name lookup: " << ms << " ms" << std::endl;
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(p->readAllStandardError()).toStdString(), "");
  EXPECT_FALSE(fs::exists(marks / "exit-during-lookup"));
}

namespace {

// An X server of the test's own, and the programs started on it.
class XDisplay {
 public:
  XDisplay() {
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    if (!server_.waitForStarted(kPatienceMs)) return;
    QElapsedTimer t;
    t.start();
    while (!out_.contains('\n') && t.elapsed() < kPatienceMs) {
      server_.waitForReadyRead(100);
      out_ += server_.readAllStandardOutput();
    }
    if (out_.contains('\n')) name_ = ":" + QString::fromLatin1(out_.trimmed());
  }
  ~XDisplay() { Stop(); }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  static bool Available(const QStringList& programs) {
    for (const QString& p : programs) {
      if (QStandardPaths::findExecutable(p).isEmpty()) return false;
    }
    return true;
  }
  bool Up() const { return !name_.isEmpty(); }
  const QString& Name() const { return name_; }
  void Stop() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    server_.waitForFinished(kPatienceMs);
  }

  // Runs an X client on the display to its end; its standard output.
  QString Run(const QString& program, const QStringList& args) const {
    QProcess c;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", name_);
    c.setProcessEnvironment(env);
    c.start(program, args);
    c.waitForFinished(kPatienceMs);
    return QString::fromUtf8(c.readAllStandardOutput());
  }
  // Where the window is on the screen, while it is there: mapped, and its ancestors
  // too, so that it takes the pointer's clicks.
  std::optional<QRect> OnScreen(const QString& window) const {
    const QString info = Run("xwininfo", {"-id", window});
    if (!info.contains("Map State: IsViewable")) return std::nullopt;
    auto value = [&](const QString& field) {
      const auto m = QRegularExpression(field + R"(:\s+(-?\d+))").match(info);
      return m.hasMatch() ? m.captured(1).toInt() : 0;
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
  }
  // Every window's line of the tree, with its name, class and geometry.
  QString Tree() const { return Run("xwininfo", {"-root", "-tree"}); }
  // The tray host's panel, once it is made.
  std::optional<QString> Panel() const {
    const auto m = QRegularExpression(R"((0x[0-9a-f]+) "panel": \("panel" "trayer"\))").match(Tree());
    return m.hasMatch() ? std::optional<QString>(m.captured(1)) : std::nullopt;
  }

 private:
  QProcess server_;
  QByteArray out_;
  QString name_;
};

// Where the program's icon is in the tray, once it is docked, on the screen and within
// the panel: the panel sizes itself to the icons it takes, and until it has, the icon
// still moves and a click at it could miss.
std::optional<QRect> TrayIcon(const XDisplay& x) {
  const std::optional<QString> panel = x.Panel();
  if (!panel) return std::nullopt;
  const auto m = QRegularExpression(R"((0x[0-9a-f]+) "marrowind": \("marrowind" "marrowind"\))")
                     .match(x.Run("xwininfo", {"-tree", "-id", *panel}));
  if (!m.hasMatch()) return std::nullopt;
  const std::optional<QRect> icon = x.OnScreen(m.captured(1));
  const std::optional<QRect> around = x.OnScreen(*panel);
  if (!icon || !around || icon->width() <= 3 || icon->height() <= 3 || !around->contains(*icon)) return std::nullopt;
  return icon;
}

// A top-level window of the program named `title`, larger than its hidden helper
// windows and on the screen (one that is made but not yet mapped would lose a click):
// an open menu ("marrowind") or dialog. The docked icon is no top level.
std::optional<QRect> Shown(const XDisplay& x, const QString& title) {
  const QRegularExpression window("^     (0x[0-9a-f]+) \"" + QRegularExpression::escape(title) +
                                  R"(": \("marrowind" "marrowind"\))");
  for (const QString& line : x.Tree().split('\n')) {
    const auto m = window.match(line);
    if (!m.hasMatch()) continue;
    const std::optional<QRect> r = x.OnScreen(m.captured(1));
    if (r && r->width() > 3 && r->height() > 3) return r;
  }
  return std::nullopt;
}

}  // namespace

// On a desktop whose tray comes up after the program (as at log-in), the icon appears;
// its menu opens and the cluster dialog comes up while the center leaves the tick's
// login unanswered; SIGTERM then ends the program with the dialog open.
TEST_F(Program, TheIconComesWithALateTrayAndItsMenuAnswersDuringAStalledLogin) {
  if (!XDisplay::Available({"Xvfb", "trayer", "xwininfo", "xdotool"})) {
    GTEST_SKIP() << "needs Xvfb, trayer, xwininfo, xdotool";
  }
  XDisplay x;
  ASSERT_TRUE(x.Up());
  marrowind::testing::TestCenter center;
  center.set_handler("Api/GroupLogin", [](const RecordedRequest&) { return Reply{.mode = ReplyMode::NeverAnswer}; });
  Library(center.base_url());
  env_.insert("QT_QPA_PLATFORM", "xcb");
  env_.insert("DISPLAY", x.Name());
  env_.insert("TOMEVALE_TICK_MS", "50");
  auto p = Start();
  ASSERT_TRUE(WaitInitialized(*p));
  ASSERT_TRUE(center.wait_for_requests(1, marrowind::test::kPatience));  // the tick's login, never answered

  QProcess tray;
  QProcessEnvironment trayEnv = QProcessEnvironment::systemEnvironment();
  trayEnv.insert("DISPLAY", x.Name());
  tray.setProcessEnvironment(trayEnv);
  tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
  ASSERT_TRUE(tray.waitForStarted(kPatienceMs));
  qint64 ms = 0;
  std::optional<QRect> icon;
  ASSERT_TRUE(WaitFor([&] { return (icon = TrayIcon(x)).has_value(); }, ms));
  std::cout << "[ measured ] tray icon docked " << ms << " ms after the tray host started" << std::endl;

  QElapsedTimer t;
  t.start();
  x.Run("xdotool",
        {"mousemove", QString::number(icon->center().x()), QString::number(icon->center().y()), "click", "3"});
  std::optional<QRect> menu;
  ASSERT_TRUE(WaitFor([&] { return (menu = Shown(x, "marrowind")).has_value(); }, ms));
  std::cout << "[ measured ] tray menu open " << t.elapsed() << " ms after the click, the login stalled" << std::endl;
  t.restart();
  // Its first item, 集群中心设置.
  x.Run("xdotool", {"mousemove", QString::number(menu->center().x()), QString::number(menu->top() + 10), "click", "1"});
  ASSERT_TRUE(WaitFor([&] { return Shown(x, "数据集群中心设置").has_value(); }, ms));
  std::cout << "[ measured ] cluster dialog shown " << t.elapsed() << " ms after the choice" << std::endl;
  ASSERT_TRUE(center.wait_for_requests(2, marrowind::test::kPatience));  // its opening test login, never answered either

  ms = Terminate(*p);
  std::cout << "[ measured ] SIGTERM to exit, cluster dialog open inside its test login: " << ms << " ms" << std::endl;
  EXPECT_EQ(p->exitCode(), 0);
  EXPECT_LT(ms, kStopBound);
  tray.terminate();
  tray.waitForFinished(5000);
}

// The desktop session's end takes the display away: the program ends with it, also in
// the middle of a login.
TEST_F(Program, LosingTheDisplayEndsTheProgram) {
  if (!XDisplay::Available({"Xvfb"})) GTEST_SKIP() << "needs Xvfb";
  XDisplay x;
  ASSERT_TRUE(x.Up());
  marrowind::testing::TestCenter center;
  center.set_handler("Api/GroupLogin", [](const RecordedRequest&) { return Reply{.mode = ReplyMode::NeverAnswer}; });
  Library(center.base_url());
  const int rows = JournalRows();
  env_.insert("QT_QPA_PLATFORM", "xcb");
  env_.insert("DISPLAY", x.Name());
  env_.insert("TOMEVALE_TICK_MS", "50");
  auto p = Start();
  ASSERT_TRUE(WaitInitialized(*p));
  ASSERT_TRUE(center.wait_for_requests(1, marrowind::test::kPatience));
  QElapsedTimer t;
  t.start();
  x.Stop();
  ASSERT_TRUE(p->waitForFinished(kPatienceMs));
  std::cout << "[ measured ] display closed to exit, inside a login: " << t.elapsed() << " ms" << std::endl;
  EXPECT_LT(t.elapsed(), kStopBound);
  EXPECT_EQ(JournalRows(), rows);
}
