#include "platform/ui.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <stdexcept>
#include <vector>

using namespace platform::ui;

TEST(MessageBox, InterceptorSeesTheBoxAndAnswersIt) {
  std::vector<Box> seen;
  SetMessageBoxInterceptor([&](const Box& b) {
    seen.push_back(b);
    return Answer::No;
  });
  EXPECT_EQ(MessageBox(nullptr, "询问", "是否与集群中心同步所有数据", Icon::Question, Buttons::YesNo),
            Answer::No);
  SetMessageBoxInterceptor({});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "询问");
  EXPECT_EQ(seen[0].text, "是否与集群中心同步所有数据");
  EXPECT_EQ(seen[0].icon, Icon::Question);
  EXPECT_EQ(seen[0].buttons, Buttons::YesNo);
}

TEST(MessageBox, RealBoxReturnsTheButtonPressed) {
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8("系统提示"));
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        box->button(QMessageBox::Yes)->click();
      }
    }
  });
  EXPECT_EQ(MessageBox(nullptr, "系统提示", "text", Icon::Information, Buttons::YesNo), Answer::Yes);
}

// A box counts as waiting from its showing to its answer, also when a box opened
// inside its loop keeps its call from returning.
TEST(MessageBox, ABoxWaitsFromItsShowingToItsAnswer) {
  auto box = [](const char* text) -> QMessageBox* {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* b = qobject_cast<QMessageBox*>(w);
      if (b && b->isVisible() && b->text() == QString::fromUtf8(text)) return b;
    }
    return nullptr;
  };
  std::vector<bool> seen;
  QTimer::singleShot(0, [&] {
    seen.push_back(MessageBoxWaiting("错误", "first"));
    QTimer::singleShot(0, [&] {
      box("first")->button(QMessageBox::Ok)->click();  // answered while the second waits
      seen.push_back(MessageBoxWaiting("错误", "first"));
      seen.push_back(MessageBoxWaiting("错误", "second"));
      seen.push_back(MessageBoxWaiting("系统提示", "second"));
      box("second")->button(QMessageBox::Ok)->click();
    });
    MessageBox(nullptr, "错误", "second", Icon::Error);
  });
  MessageBox(nullptr, "错误", "first", Icon::Error);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(MessageBoxWaiting("错误", "second"));
}

namespace {
class Thrower : public QObject {
 protected:
  void timerEvent(QTimerEvent*) override { throw std::runtime_error("连接失败"); }
};
}  // namespace

TEST(Application, AnUncaughtErrorEndsTheEventWithAnErrorBoxAndTheProgramGoesOn) {
  std::vector<Box> seen;
  SetMessageBoxInterceptor([&](const Box& b) {
    seen.push_back(b);
    return Answer::Ok;
  });
  Thrower t;
  int id = t.startTimer(0);
  bool afterwards = false;
  QTimer::singleShot(20, [&] {
    afterwards = true;
    QApplication::quit();
  });
  QApplication::exec();
  t.killTimer(id);
  SetMessageBoxInterceptor({});
  EXPECT_TRUE(afterwards);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].title, "错误");
  EXPECT_EQ(seen[0].text, "连接失败");
  EXPECT_EQ(seen[0].icon, Icon::Error);
}

TEST(MessageBox, WithoutAUserBoxesGoToStandardErrorAndAreAnsweredAsClosed) {
  SendMessageBoxesToStandardError();
  struct Case {
    Buttons buttons;
    Answer want;
  } cases[] = {{Buttons::Ok, Answer::Ok}, {Buttons::OkCancel, Answer::Cancel}, {Buttons::YesNo, Answer::No}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const Answer a = MessageBox(nullptr, "错误", "连接数据库失败，请检查数据库配置！", Icon::Error, c.buttons);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "错误: 连接数据库失败，请检查数据库配置！\n");
    EXPECT_EQ(a, c.want);
  }
  SetMessageBoxInterceptor({});
}

// Qt paints the children of a widget that lie under the area being painted by recursion,
// one stack frame each; a label page may hold 100,000 items in one spot. The application
// object lets the main thread's stack hold that many.
TEST(Application, PaintsAHundredThousandChildrenInOneSpot) {
  QWidget page;
  page.resize(200, 100);
  for (int i = 0; i < 100000; ++i) {
    auto* child = new QWidget(&page);
    child->setAttribute(Qt::WA_OpaquePaintEvent);
    // Each leaves part of the page uncovered, so every one of them lies under it.
    child->setGeometry(10, 10, 50, 20);
  }
  const QImage painted = page.grab().toImage();
  EXPECT_EQ(painted.size(), QSize(200, 100));
  // Freed with their polish requests still queued, the children would each search the
  // whole queue.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);
}
