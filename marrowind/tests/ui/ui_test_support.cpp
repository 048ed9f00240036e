/*
 * Gives widget tests three helpers: ShowActive waits for a window to become active, Once polls a
 * condition every 5 ms from whatever event loop runs, and ForgetTheEndOfTheLoops runs one event
 * loop that exits at once.
 */
#include "ui_test_support.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

namespace marrowind::test {

bool ShowActive(QWidget* w) {
  w->show();
  w->activateWindow();
  QApplication::setActiveWindow(w);
  return QTest::qWaitForWindowActive(w, static_cast<int>(kPatience.count()));
}

void Once(std::function<bool()> condition, std::function<void()> action) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, condition = std::move(condition),
                                                    action = std::move(action)] {
    if (!condition()) return;
    // Stopping before action() keeps a loop nested inside action from firing the timer again.
    timer->stop();
    timer->deleteLater();
    action();
  });
  timer->start();
}

void ForgetTheEndOfTheLoops() {
  // The exit is queued, so exec() first enters its loop and then leaves it.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

}  // namespace marrowind::test
