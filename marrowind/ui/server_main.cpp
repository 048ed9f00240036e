#include "marrowind/ui/server_main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include "marrowind/core/data_sou.h"
#include "marrowind/core/gl_expand.h"
#include "marrowind/core/group_thread.h"
#include "marrowind/core/sync_tick.h"
#include "marrowind/core/trace.h"
#include "marrowind/ui/book_data_set.h"
#include "marrowind/ui/group_set.h"
#include "marrowind/ui/operation.h"
#include "platform/service.h"
#include "platform/ui.h"

namespace marrowind {
namespace {

constexpr char kErrorTitle[] = "错误";
constexpr char kConnectFailed[] = "连接数据库失败，请检查数据库配置！";

// The program's icon: a book on the tray's background, drawn here rather than shipped.
QIcon ProgramIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x5f, 0xa8));
  p.drawRoundedRect(QRectF(2, 4, 28, 24), 4, 4);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(6, 8, 9, 16));
  p.drawRect(QRectF(17, 8, 9, 16));
  p.setBrush(QColor(0xf0, 0xa0, 0x30));
  p.drawEllipse(QRectF(22, 20, 8, 8));
  return QIcon(pixmap);
}

}  // namespace

TFmServerMain::TFmServerMain(TDs& ds) : Ds(ds), firstTick_(kSerInterval) {
  setObjectName(QStringLiteral("FmServerMain"));
  setWindowTitle(QStringLiteral("FmServerMain"));
  setFont(QFont(QStringLiteral("MS Sans Serif")));
  setWindowIcon(ProgramIcon());

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  // Without the cluster item the menu starts with its separator, drawn as such.
  PopupMenu->setSeparatorsCollapsible(false);
  NGroup = PopupMenu->addAction(QStringLiteral("集群中心设置"));
  NGroup->setObjectName(QStringLiteral("NGroup"));
  N3 = PopupMenu->addSeparator();
  N3->setObjectName(QStringLiteral("N3"));
  miProperties = PopupMenu->addAction(QStringLiteral("数据库配置"));
  miProperties->setObjectName(QStringLiteral("miProperties"));
  N1 = PopupMenu->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  miClose = PopupMenu->addAction(QStringLiteral("退出(&Q)"));
  miClose->setObjectName(QStringLiteral("miClose"));
  connect(NGroup, &QAction::triggered, this, [this] { NGroupClick(); });
  connect(miProperties, &QAction::triggered, this, [this] { miPropertiesClick(); });
  connect(miClose, &QAction::triggered, this, [this] { miCloseClick(); });

  // Its waits keep the event loop turning.
  InstallEventLoopWaits();
  QCoreApplication::instance()->installEventFilter(this);

  FormCreate();
}

TFmServerMain::~TFmServerMain() {
  if (tickLogin_) tickLogin_->Abandon();  // posts nothing to the form once it is gone
  if (TrayIcon) TrayIcon->hide();
  delete TrayIcon;
}

void TFmServerMain::FormCreate() {
  // Decided once: HaveGroup does not change after start-up.
  NGroup->setVisible(HaveGroup);
}

void TFmServerMain::Initialize(bool fromService) {
  FromService_ = fromService;
  ReadSettings();
  if (FromService_) {
    // A service is stopped by the service manager, not from its menu.
    miClose->setVisible(false);
    N1->setVisible(false);
  }
  AddTrayIcon();
  GroupThread = std::make_unique<TGroupThread>(Ds);  // suspended until a tick resumes it

  TSer = new QTimer(this);
  TSer->setObjectName(QStringLiteral("TSer"));
  TSer->setInterval(kSerInterval);
  connect(TSer, &QTimer::timeout, this, [this] { TSerTimer(); });
  if (!Ds.AcData.Connected()) {
    ReportConnectionFailure();
    return;
  }
  TSer->start(firstTick_);
}

void TFmServerMain::ReportConnectionFailure() {
  if (!platform::ui::MessageBoxWaiting(kErrorTitle, kConnectFailed)) {
    platform::ui::MessageBox(nullptr, kErrorTitle, kConnectFailed, platform::ui::Icon::Error);
  }
  if (!Ds.ConnectError().empty()) Trace(Ds.ConnectError());
}

void TFmServerMain::ReadSettings() {
  // Nothing is kept there; a user without the rights to it loses nothing.
  platform::service::OpenMachineKey("\\SOFTWARE\\Velmora\\TomevaleSer");
}

void TFmServerMain::AddTrayIcon() {
  // Made also without a tray (the program may start before the desktop's panel): Qt
  // shows the icon as soon as a tray comes up, and again after a tray's restart. A
  // platform without a screen (the service's) never has one.
  if (TrayIcon) return;
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
  TrayIcon = new QSystemTrayIcon(windowIcon());
  TrayIcon->setToolTip(QStringLiteral("Tomevale图书馆系统服务"));
  TrayIcon->setContextMenu(PopupMenu);  // opened at the cursor by a right click
  TrayIcon->show();
}

void TFmServerMain::TSerTimer() {
  if (TSer->intervalAsDuration() != kSerInterval) TSer->setInterval(kSerInterval);  // after a shortened first tick
  // A tick never overlaps itself: one that falls while the last one's login is out, or
  // while a login or a dialog's request is under way, is passed over; the next tries
  // again. A message box waiting for its answer holds no tick up, and no tick holds a
  // box up: the tick's login is out beside the event loop, not waited for in a loop of
  // its own inside the box's, and the tick goes on when its reply comes.
  if (tickLogin_ || TOperation::AnyUnderWay() || ProgramEnding()) return;
  TickStart start;
  std::string error;
  bool givenUp = false;
  {
    TOperation tick(TOperation::Kind::Tick, this);
    try {
      // A service whose database changed ends, for its manager to start it again.
      start = BeginTick(Ds, GroupThread.get(), !FromService_);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // A wait given up fails its call; that is no error to report.
    givenUp = tick.GivenUp();
  }
  NGroup->setVisible(HaveGroup);  // connecting anew may have found another journal, or none
  if (givenUp) return;
  if (!error.empty()) return ReportTickError(error);
  switch (start.database) {
    case TickDatabase::Changed:
      exitCode_ = 1;
      close();
      return;
    case TickDatabase::Unconnected:
      // As at start-up, once while connecting fails for one reason; the ticks try again.
      if (Ds.ConnectError() == unconnectedReason_) return;
      unconnectedReason_ = Ds.ConnectError();
      return ReportConnectionFailure();
    case TickDatabase::Ready:
      unconnectedReason_.clear();
      break;
  }
  if (!start.loginUrl) return;
  tickLogin_ = BackgroundLogin::Start(*start.loginUrl, [this] {
    QMetaObject::invokeMethod(this, [this] { TickLoginEnded(); }, Qt::QueuedConnection);
  });
}

void TFmServerMain::TickLoginEnded() {
  const std::shared_ptr<BackgroundLogin> login = std::move(tickLogin_);
  tickLogin_.reset();
  // Ended inside the wait of a dialog's request or of the database: the tick is given
  // up there, as one falling then is passed over.
  if (!login || ProgramEnding() || TOperation::AnyUnderWay()) return;
  std::string error;
  {
    TOperation tick(TOperation::Kind::Tick, this);
    try {
      std::string number;
      if (login->Result(number)) TickAfterLogin(Ds, GroupThread.get(), number);
    } catch (const ESilentAbort&) {
      // The center cannot be reached: the next tick tries again.
    } catch (const std::exception& e) {
      if (!tick.GivenUp()) error = e.what();
    }
  }
  if (!error.empty()) ReportTickError(error);
}

void TFmServerMain::ReportTickError(const std::string& text) {
  // A failure that comes back at every tick shows one box while that box waits, not
  // one more per tick.
  if (platform::ui::MessageBoxWaiting(kErrorTitle, text)) return;
  platform::ui::Application::ShowException(text);
}

void TFmServerMain::NGroupClick() {
  if (FmGroupSet || groupSetOpening_) return;  // one settings dialog at a time
  if (!TOperation::ClearOfTick(this, [this] { NGroupClick(); })) return;
  groupSetOpening_ = true;  // its creation may wait for the database
  TFmGroupSet dialog(Ds, GroupThread.get());
  groupSetOpening_ = false;
  if (ProgramEnding()) return;
  FmGroupSet = &dialog;
  dialog.exec();
  FmGroupSet = nullptr;
}

void TFmServerMain::miPropertiesClick() {
  if (!TOperation::ClearOfTick(this, [this] { miPropertiesClick(); })) return;
  TFmBookDataSet dialog;
  TFmBookDataSet* const previous = FmBookDataSet;
  FmBookDataSet = &dialog;
  dialog.exec();
  FmBookDataSet = previous;
}

void TFmServerMain::miCloseClick() { close(); }

void TFmServerMain::StopGroupThread() {
  if (!GroupThread || workerStopped_) return;
  workerStopped_ = true;
  try {
    GroupThread->Terminate();
    GroupThread->WaitFor(TGroupThread::kExitWait);
  } catch (...) {
    // Stopping must never keep the program from ending.
  }
}

bool TFmServerMain::WorkerEnded() {
  return !GroupThread || GroupThread->WaitFor(std::chrono::milliseconds(0));
}

void TFmServerMain::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    SetProgramEnding(true);
    if (tickLogin_) tickLogin_->Abandon();
    tickLogin_.reset();
    if (GroupThread) GroupThread->Terminate();
    // Inside a wait the main thread may hold the connection the worker needs: the wait
    // for the worker comes once the waits have unwound (the program's end does it).
    if (!TOperation::AnyUnderWay()) StopGroupThread();
    // Every loop, the nested ones included; a dialog cannot refuse it.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(exitCode_);
  }
  event->accept();
}

bool TFmServerMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
    close();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace marrowind
