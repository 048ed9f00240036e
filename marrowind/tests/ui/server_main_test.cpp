#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <future>
#include <memory>
#include <utility>

#include "marrowind/core/group_thread.h"
#include "marrowind/core/sync_tick.h"
#include "marrowind/ui/book_data_set.h"
#include "marrowind/ui/group_set.h"
#include "marrowind/ui/operation.h"
#include "marrowind/ui/server_main.h"
#include "sync_support.h"
#include "ui_test_support.h"

using marrowind::TFmServerMain;
using marrowind::test::BoxRecorder;
using marrowind::test::Contains;
using marrowind::test::DatabaseLock;
using marrowind::test::TraceRecorder;
using marrowind::testing::Reply;
using marrowind::testing::ReplyMode;
using platform::ui::Icon;
using namespace std::chrono_literals;

namespace {

class ServerMain : public marrowind::test::SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    // The machine key goes into this test's folder, not the system's.
    qputenv("TOMEVALE_REGISTRY_ROOT", QString::fromStdString((lib_->Folder() / "registry").string()).toLocal8Bit());
    // No request to the loopback center is cut short by a loaded machine: every wait
    // for a center that does not answer is ended by the test itself.
    marrowind::SetHttpLimits({marrowind::test::kPatience, marrowind::test::kPatience});
    center().set_handler("Api/GroupLogin",
                         [](const marrowind::testing::RecordedRequest&) { return Reply{.body = "\"OK4711\""}; });
    center().set_handler("api/StationData",
                         [](const marrowind::testing::RecordedRequest&) { return Reply{.body = "\"OK\""}; });
  }
  void TearDown() override {
    marrowind::SetProgramEnding(false);  // the next test's program runs
    SyncTest::TearDown();
  }

  static Reply Silent(const marrowind::testing::RecordedRequest&) { return Reply{.mode = ReplyMode::NeverAnswer}; }

  static int OpenClusterDialogs() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (dynamic_cast<marrowind::TFmGroupSet*>(w) && w->isVisible()) ++n;
    }
    return n;
  }

  static std::vector<std::string> VisibleItems(const TFmServerMain& f) {
    std::vector<std::string> names;
    for (QAction* a : f.PopupMenu->actions()) {
      if (a->isVisible()) names.push_back(a->objectName().toStdString());
    }
    return names;
  }

  // The real message boxes shown now with this text.
  static std::vector<QMessageBox*> Boxes(const QString& text) {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* b = qobject_cast<QMessageBox*>(w);
      if (b && b->isVisible() && b->text() == text) boxes.push_back(b);
    }
    return boxes;
  }

  // The test's own bound should the program stall with boxes open: after `after` (while
  // `context` lives) every box with the text is answered, and the answer is that it had
  // to be.
  static std::shared_ptr<bool> Watchdog(const QObject* context, const QString& text,
                                        std::chrono::milliseconds after = 30s) {
    auto fired = std::make_shared<bool>(false);
    QTimer::singleShot(after, context, [fired, text] {
      for (QMessageBox* b : Boxes(text)) {
        *fired = true;
        b->button(QMessageBox::Ok)->click();
      }
    });
    return fired;
  }

  static bool RunEventsUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout = marrowind::test::kPatience) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > timeout.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    return true;
  }
};

}  // namespace

TEST_F(ServerMain, MenuItemsInOrderWithTheirCaptions) {
  TFmServerMain f(ds());
  std::vector<std::pair<std::string, std::string>> items;
  for (QAction* a : f.PopupMenu->actions()) {
    items.emplace_back(a->objectName().toStdString(), a->isSeparator() ? "-" : a->text().toStdString());
  }
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"NGroup", "集群中心设置"}, {"N3", "-"}, {"miProperties", "数据库配置"}, {"N1", "-"},
                       {"miClose", "退出(&Q)"}}));
  EXPECT_FALSE(f.isVisible());
}

TEST_F(ServerMain, MenuShowsTheClusterItemWithTheJournalAndNoExitOnAServiceStart) {
  struct Case {
    bool haveGroup, fromService;
    std::vector<std::string> visible;
  } cases[] = {
      {true, false, {"NGroup", "N3", "miProperties", "N1", "miClose"}},
      {false, false, {"N3", "miProperties", "N1", "miClose"}},
      {true, true, {"NGroup", "N3", "miProperties"}},
      {false, true, {"N3", "miProperties"}},
  };
  for (const Case& c : cases) {
    marrowind::HaveGroup = c.haveGroup;
    BoxRecorder boxes;
    TFmServerMain f(ds());
    f.Initialize(c.fromService);
    EXPECT_EQ(VisibleItems(f), c.visible) << c.haveGroup << c.fromService;
    // Every item shown is drawn, a separator at the top included, one below the other.
    int top = -1;
    for (QAction* a : f.PopupMenu->actions()) {
      if (!a->isVisible()) continue;
      const QRect r = f.PopupMenu->actionGeometry(a);
      EXPECT_FALSE(r.isEmpty()) << a->objectName().toStdString() << c.haveGroup << c.fromService;
      EXPECT_GT(r.top(), top);
      top = r.top();
    }
    EXPECT_EQ(f.FromService(), c.fromService);
    EXPECT_EQ(f.TrayIcon, nullptr);  // the offscreen desktop has no tray: the program runs on without one
    EXPECT_TRUE(boxes.boxes.empty());
  }
}

TEST_F(ServerMain, ConnectedStartArmsTheTimerWithASuspendedWorker) {
  BoxRecorder boxes;
  TFmServerMain f(ds());
  f.Initialize(false);
  ASSERT_NE(f.TSer, nullptr);
  EXPECT_TRUE(f.TSer->isActive());
  EXPECT_EQ(f.TSer->interval(), 120000);
  ASSERT_NE(f.GroupThread, nullptr);
  EXPECT_TRUE(f.GroupThread->Suspended());
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(std::filesystem::is_directory(lib_->Folder() / "registry" / "HKLM" / "SOFTWARE" / "Velmora" /
                                            "TomevaleSer"));
}

TEST_F(ServerMain, WithoutADatabaseTheStartUpMessageLeavesTheTimerOffAndTheMenuWorking) {
  marrowind::test::WriteDataSetIni(lib_->Folder(), {.server = "sqlite:missing.db"});
  marrowind::TDs unconnected;
  unconnected.DataModuleCreate();
  ASSERT_FALSE(marrowind::HaveGroup);
  BoxRecorder boxes;
  TFmServerMain f(unconnected);
  f.Initialize(false);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].owner, nullptr);
  EXPECT_EQ(boxes.boxes[0].title, "错误");
  EXPECT_EQ(boxes.boxes[0].text, "连接数据库失败，请检查数据库配置！");
  EXPECT_EQ(boxes.boxes[0].icon, Icon::Error);
  ASSERT_NE(f.TSer, nullptr);
  EXPECT_FALSE(f.TSer->isActive());
  EXPECT_EQ(VisibleItems(f), (std::vector<std::string>{"N3", "miProperties", "N1", "miClose"}));

  // The database dialog still opens, so the connection can be put right.
  bool opened = false;
  QTimer::singleShot(0, [&] {
    ASSERT_NE(f.FmBookDataSet, nullptr);
    opened = f.FmBookDataSet->isVisible();
    EXPECT_EQ(f.FmBookDataSet->EServerName->text(), QStringLiteral("sqlite:missing.db"));
    f.FmBookDataSet->BitBtn3Click();
  });
  f.miProperties->trigger();
  EXPECT_TRUE(opened);
  EXPECT_EQ(f.FmBookDataSet, nullptr);
}

TEST_F(ServerMain, FirstTickLogsInAndTheWorkerDrainsTheJournal) {
  StoreSettings(center().base_url(), "S01", "pw");
  const size_t rows = JournalIds().size();
  ASSERT_GT(rows, 0u);
  BoxRecorder boxes;
  TFmServerMain f(ds());
  f.SetFirstTickDelay(20ms);
  f.Initialize(false);
  EXPECT_TRUE(RunEventsUntil([&] { return JournalIds().empty() && f.GroupThread->Suspended(); }));
  EXPECT_EQ(center().requests_to("Api/GroupLogin").size(), 1u);
  EXPECT_GE(center().requests_to("api/StationData").size(), (rows + 9) / 10);
  EXPECT_EQ(f.TSer->interval(), 120000);  // the ticks after the first keep the interval
  EXPECT_TRUE(f.TSer->isActive());
  EXPECT_FALSE(marrowind::SyncBusy);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ServerMain, TickAgainstAnUnreachableCenterEndsSilently) {
  marrowind::test::RefusingPort refusing;
  StoreSettings(refusing.Url(), "S01", "pw");
  BoxRecorder boxes;
  TFmServerMain f(ds());
  f.SetFirstTickDelay(1ms);
  f.Initialize(false);
  // The tick runs whole inside one event; its settings read marks that it ran.
  ASSERT_TRUE(RunEventsUntil([&] { return marrowind::GroupUrl.Get() == refusing.Url(); }));
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(f.GroupThread->Suspended());
  EXPECT_TRUE(marrowind::DynNum.Empty());
}

TEST_F(ServerMain, ASecondClickOnTheClusterItemOpensNoSecondDialog) {
  BoxRecorder boxes;
  TFmServerMain f(ds());
  f.Initialize(false);
  auto openDialogs = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (dynamic_cast<marrowind::TFmGroupSet*>(w) && w->isVisible()) ++n;
    }
    return n;
  };
  int first = -1, second = -1;
  QTimer::singleShot(0, [&] {
    first = openDialogs();
    f.NGroup->trigger();  // returns at once: the dialog is open
    second = openDialogs();
    ASSERT_NE(f.FmGroupSet, nullptr);
    f.FmGroupSet->BCloseClick();
  });
  f.NGroup->trigger();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(f.FmGroupSet, nullptr);
  // Closed and freed, it can be opened again.
  QTimer::singleShot(0, [&] { f.FmGroupSet->close(); });
  f.NGroup->trigger();
  EXPECT_EQ(f.FmGroupSet, nullptr);
}

TEST_F(ServerMain, ExitEndsTheWorkerIdleOrInsideAPost) {
  // A post is never ended by its time limit here, only by the exit.
  marrowind::SetHttpLimits({marrowind::test::kPatience, 10 * marrowind::test::kPatience});
  for (bool insidePost : {false, true}) {
    SCOPED_TRACE(insidePost);
    TFmServerMain f(ds());
    f.Initialize(false);
    if (insidePost) {
      center().set_handler("api/StationData",
                           [](const marrowind::testing::RecordedRequest&) { return Reply{.mode = ReplyMode::NeverAnswer}; });
      LoggedIn();
      ASSERT_TRUE(ds().OpenDataChange());
      const size_t requests = center().request_count();  // counted before the post can arrive
      f.GroupThread->Resume();
      ASSERT_TRUE(center().wait_for_requests(requests + 1, marrowind::test::kPatience));
    }
    f.miClose->trigger();
    EXPECT_TRUE(f.Closed());
    // It ends when asked (on a quiet machine within the exit wait of 1000 ms).
    EXPECT_TRUE(f.GroupThread->WaitFor(marrowind::test::kPatience));
  }
}

// A login the center never answers and a database call that waits for another
// program's lock both leave the event loop turning (a timer fires all along); the
// program's end gives either wait up at once.
TEST_F(ServerMain, TheEventLoopTurnsWhileALoginStallsOrTheDatabaseIsLocked) {
  TFmServerMain f(ds());
  center().set_handler("Api/GroupLogin", Silent);
  const std::string url = marrowind::LoginUrl(center().base_url(), "S01", "pw");
  DatabaseLock other(lib_->Database());
  ASSERT_TRUE(other.Held());
  int fired = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
  timer.start();

  // The time limits end them as a failed login and a failed statement.
  marrowind::SetHttpLimits({2000ms, 500ms});
  std::string text = "unchanged";
  EXPECT_FALSE(marrowind::HttpGetResult(url, text));
  ds().AcData.SetBusyTimeout(500ms);
  EXPECT_FALSE(ds().ExecSql("update SystemRul set Content='x' where SystemCode=1"));

  // No time limit near: only the program's end, from the timer's sixth shot, stops them.
  marrowind::SetHttpLimits({60000ms, 60000ms});
  ds().AcData.SetBusyTimeout(60000ms);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (fired == 6) marrowind::SetProgramEnding(true);
  });
  for (bool login : {true, false}) {
    SCOPED_TRACE(login);
    fired = 0;
    QElapsedTimer t;
    t.start();
    if (login) {
      EXPECT_THROW(marrowind::HttpGetResult(url, text), marrowind::ESilentAbort);
    } else {
      EXPECT_FALSE(ds().ExecSql("update SystemRul set Content='x' where SystemCode=1"));
    }
    EXPECT_LT(t.elapsed(), 30000);
    marrowind::SetProgramEnding(false);
  }
  other.Release();
}

// While the cluster dialog's opening test login waits for the center, a second
// "集群中心设置" opens nothing and the sync timer's ticks pass over; closing the dialog
// abandons the login.
TEST_F(ServerMain, WhileTheDialogsTestLoginWaitsTicksPassOverAndNoSecondDialogOpens) {
  StoreSettings(center().base_url(), "S01", "pw");
  center().set_handler("Api/GroupLogin", Silent);
  BoxRecorder boxes;
  TFmServerMain f(ds());
  f.Initialize(false);
  bool checked = false;
  marrowind::test::Once([&] { return center().request_count() == 1; },
                        [&] {
                          checked = true;
                          f.NGroup->trigger();
                          EXPECT_EQ(OpenClusterDialogs(), 1);
                          int ticks = 0;
                          const QMetaObject::Connection counting =
                              QObject::connect(f.TSer, &QTimer::timeout, [&] { ++ticks; });
                          f.TSer->start(1);
                          // A tick comes and passes over.
                          EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 1; },
                                                      static_cast<int>(marrowind::test::kPatience.count())));
                          f.TSer->stop();
                          QObject::disconnect(counting);
                          EXPECT_EQ(center().request_count(), 1u);
                          ASSERT_NE(f.FmGroupSet, nullptr);
                          f.FmGroupSet->close();
                        });
  f.NGroup->trigger();
  EXPECT_TRUE(checked);
  EXPECT_EQ(f.FmGroupSet, nullptr);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(marrowind::DynNum.Empty());
  EXPECT_FALSE(marrowind::TOperation::AnyUnderWay());
}

// A menu choice made while the tick's login waits for a silent center does not wait
// for the tick's time limit: the dialog opens at once.
TEST_F(ServerMain, AMenuChoiceDoesNotWaitForAStalledTick) {
  StoreSettings(center().base_url(), "S01", "pw");
  center().enqueue("Api/GroupLogin", Reply{.mode = ReplyMode::NeverAnswer});  // the tick's
  marrowind::SetHttpLimits({2000ms, 60000ms});
  BoxRecorder boxes;
  TFmServerMain f(ds());
  f.SetFirstTickDelay(1ms);
  f.Initialize(false);
  QElapsedTimer t;
  bool opened = false;
  marrowind::test::Once([&] { return center().request_count() == 1; },
                        [&] {
                          t.start();
                          f.NGroup->trigger();
                        });
  marrowind::test::Once([&] { return f.FmGroupSet && !f.FmGroupSet->Opening(); },
                        [&] {
                          opened = true;
                          EXPECT_LT(t.elapsed(), 30000);  // long before the tick's limit
                          EXPECT_EQ(marrowind::DynNum.Get(), "4711");  // its own test login passed
                          f.FmGroupSet->close();
                        });
  EXPECT_TRUE(RunEventsUntil([&] { return opened && !f.FmGroupSet; }, 30s));
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(center().requests_to("Api/GroupLogin").size(), 2u);
}

// The desktop session's end (its quit request, or any quit of the application) ends
// the program as 退出 does, also while a dialog waits for the center.
TEST_F(ServerMain, TheSessionsQuitRequestEndsTheProgramAlsoWithADialogWaiting) {
  StoreSettings(center().base_url(), "S01", "pw");
  center().set_handler("Api/GroupLogin", Silent);
  BoxRecorder boxes;
  TFmServerMain f(ds());
  f.Initialize(false);
  marrowind::test::Once([&] { return center().request_count() == 1; },
                        [&] {
                          QEvent quit(QEvent::Quit);
                          QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
                        });
  f.NGroup->trigger();  // returns once the quit has ended every loop
  EXPECT_TRUE(f.Closed());
  EXPECT_EQ(f.FmGroupSet, nullptr);
  EXPECT_TRUE(boxes.boxes.empty());
  f.StopGroupThread();
  EXPECT_TRUE(f.GroupThread->WaitFor(marrowind::test::kPatience));
  marrowind::test::ForgetTheEndOfTheLoops();
}

// A message box waits for its answer while the sync goes on: a tick's login that ends
// while the box is open finishes its tick inside the box's loop, a tick falls and logs
// in while the box waits, and the box's answer returns at once, with that login still
// out (it is not waited for in a loop inside the box's).
TEST_F(ServerMain, TheSyncGoesOnWhileAMessageBoxWaitsAndTheBoxAnswersAtOnce) {
  StoreSettings(center().base_url(), "S01", "pw");
  ASSERT_FALSE(JournalIds().empty());
  // The first tick's login is out when the box opens; it ends inside the box's loop.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool releasedYet = false;
  const auto releaseOnce = [&] {
    if (!std::exchange(releasedYet, true)) release.set_value();
  };
  center().set_handler("Api/GroupLogin", [released](const marrowind::testing::RecordedRequest&) {
    released.wait();
    return Reply{.body = "\"OK4711\""};
  });
  marrowind::SetHttpLimits({2000ms, 60000ms});
  TFmServerMain f(ds());
  f.Initialize(false);
  const QString text = QStringLiteral("同步照常");
  bool drained = false, loginOutAtTheAnswer = false;
  std::shared_ptr<bool> watchdog;
  f.TSer->start(1);
  marrowind::test::Once([&] { return center().request_count() == 1; }, [&] {
    marrowind::test::Once([&] { return Boxes(text).size() == 1; }, releaseOnce);
    // A second tick, while the box waits, logs in and never hears back.
    marrowind::test::Once([&] { return JournalIds().empty() && f.GroupThread->Suspended() && !f.TickLoginOut(); },
                          [&] {
                            drained = true;
                            center().enqueue("Api/GroupLogin", Reply{.mode = ReplyMode::NeverAnswer});
                            f.TSer->start(1);
                          });
    marrowind::test::Once([&] { return center().requests_to("Api/GroupLogin").size() == 2; },
                          [&] { Boxes(text).front()->button(QMessageBox::Ok)->click(); });
    watchdog = Watchdog(&f, text);
    platform::ui::MessageBox(nullptr, "系统提示", text.toStdString(), Icon::Information);
    loginOutAtTheAnswer = f.TickLoginOut();
  });
  EXPECT_TRUE(RunEventsUntil([&] { return drained && Boxes(text).empty(); }, 60s));
  releaseOnce();  // the center's handler never waits past the test
  EXPECT_FALSE(watchdog && *watchdog);
  EXPECT_TRUE(drained);
  EXPECT_TRUE(loginOutAtTheAnswer);
  EXPECT_EQ(center().requests_to("Api/GroupLogin").size(), 2u);
}

// A failure that comes back at every tick shows one box while that box waits; once it
// is answered, the next failure shows it again.
TEST_F(ServerMain, AFailureAtEveryTickShowsOneBoxWhileItWaits) {
  StoreSettings(center().base_url(), "S01", "pw");
  TFmServerMain f(ds());
  f.Initialize(false);
  Exec("alter table DataChange rename to DataChangeAway");  // every snapshot query fails
  const QString text = QStringLiteral("no such table: DataChange");
  size_t logins = 0;
  std::vector<size_t> shown;  // boxes with the text after each tick
  auto tick = [&] {
    ++logins;
    f.TSer->start(1);
  };
  auto ticked = [&] { return center().request_count() == logins && !f.TickLoginOut(); };
  std::function<void()> next = [&] {
    shown.push_back(Boxes(text).size());
    if (shown.size() < 4) {
      tick();
      marrowind::test::Once(ticked, next);
    } else {
      for (QMessageBox* b : Boxes(text)) b->button(QMessageBox::Ok)->click();
    }
  };
  const std::shared_ptr<bool> watchdog = Watchdog(&f, text);
  tick();
  marrowind::test::Once([&] { return ticked() && !Boxes(text).empty(); }, next);
  ASSERT_TRUE(RunEventsUntil([&] { return shown.size() == 4 && Boxes(text).empty(); }, 60s));
  EXPECT_FALSE(*watchdog);
  EXPECT_EQ(shown, (std::vector<size_t>{1, 1, 1, 1}));

  // Answered, the failure's next tick shows the box again.
  bool again = false;
  marrowind::test::Once([&] { return !Boxes(text).empty(); }, [&] {
    again = true;
    Boxes(text).front()->button(QMessageBox::Ok)->click();
  });
  tick();
  EXPECT_TRUE(RunEventsUntil([&] { return again && ticked(); }));
  Exec("alter table DataChangeAway rename to DataChange");
}

// The database file deleted under the running program: the tray program says so as at
// start, once, with the reason, tries again at each tick and syncs again once the file
// is back; the service ends with status 1 for its manager to start it again.
TEST_F(ServerMain, ADatabaseGoneUnderTheProgram) {
  StoreSettings(center().base_url(), "S01", "pw");
  const std::filesystem::path away = lib_->Folder() / "away.db";
  for (bool service : {false, true}) {
    SCOPED_TRACE(service ? "service" : "tray");
    BoxRecorder boxes;
    TraceRecorder trace;
    TFmServerMain f(ds());
    f.Initialize(service);
    std::filesystem::rename(lib_->Database(), away);
    f.TSer->start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return !trace.Lines().empty() && !f.TickLoginOut(); }));
    const std::string gone = lib_->Database().string() + " is gone";
    if (service) {
      EXPECT_TRUE(f.Closed());
      EXPECT_EQ(f.ExitCode(), 1);
      EXPECT_TRUE(boxes.boxes.empty());
      ASSERT_EQ(trace.Lines().size(), 1u);
      EXPECT_TRUE(Contains(trace.Lines()[0], gone)) << trace.Lines()[0];
      std::filesystem::rename(away, lib_->Database());
      continue;
    }
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(Contains(lines[0], gone)) << lines[0];
    EXPECT_TRUE(Contains(lines[1], "database file not found")) << lines[1];  // the reason, after the message
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "连接数据库失败，请检查数据库配置！");
    EXPECT_FALSE(f.NGroup->isVisible());
    // The next tick tries again and says nothing new.
    f.TSer->start(1);
    const size_t logins = center().request_count();
    ASSERT_TRUE(RunEventsUntil([&] { return f.TSer->interval() == 120000; }));
    EXPECT_EQ(trace.Lines().size(), 2u);
    EXPECT_EQ(boxes.boxes.size(), 1u);

    std::filesystem::rename(away, lib_->Database());
    f.TSer->start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return center().request_count() > logins && !f.TickLoginOut(); }));
    EXPECT_TRUE(RunEventsUntil([&] { return JournalIds().empty() && f.GroupThread->Suspended(); }));
    EXPECT_TRUE(f.NGroup->isVisible());
    EXPECT_FALSE(f.Closed());
    EXPECT_EQ(trace.Lines().size(), 2u);
  }
}
