#include "platform/ui.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <list>
#include <mutex>
#include <utility>

namespace platform::ui {
namespace {

std::mutex mu;
Interceptor interceptor;

// The boxes shown and not yet answered (main thread only).
std::list<std::pair<std::string, std::string>> waiting;

QMessageBox::Icon ToQt(Icon icon) {
  switch (icon) {
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Question: return QMessageBox::Question;
    case Icon::None: break;
  }
  return QMessageBox::NoIcon;
}

// The answer of a box closed without pressing a button.
Answer ClosedAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::OkCancel: return Answer::Cancel;
    case Buttons::YesNo: return Answer::No;
    case Buttons::Ok: break;
  }
  return Answer::Ok;
}

// Qt paints the overlapping children of a widget by recursion, one stack frame of about
// 256 bytes for each child under the area being painted, and a label page may hold
// 100,000 items in one spot: 8 MiB of stack end after some 32,000. The main thread's
// stack may grow to 64 MiB, as far as the hard limit allows; the kernel checks the limit
// whenever the stack grows, so raising it here takes effect at once.
void AllowDeepStack() {
  constexpr rlim_t kWanted = rlim_t{64} << 20;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kWanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, limit.rlim_max);
  setrlimit(RLIMIT_STACK, &limit);
}

}  // namespace

void SetMessageBoxInterceptor(Interceptor i) {
  std::lock_guard lock(mu);
  interceptor = std::move(i);
}

void SendMessageBoxesToStandardError() {
  SetMessageBoxInterceptor([](const Box& box) {
    std::cerr << box.title << ": " << box.text << std::endl;
    return ClosedAnswer(box.buttons);
  });
}

Answer MessageBox(QWidget* owner, std::string_view title, std::string_view text, Icon icon,
                  Buttons buttons) {
  Interceptor i;
  {
    std::lock_guard lock(mu);
    i = interceptor;
  }
  if (i) return i(Box{owner, std::string(title), std::string(text), icon, buttons});

  QMessageBox box(ToQt(icon), QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                  QMessageBox::NoButton, owner);
  switch (buttons) {
    case Buttons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case Buttons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case Buttons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setEscapeButton(QMessageBox::No);
      break;
  }
  // Answered once it is done, also when its exec cannot return yet.
  auto entry = waiting.emplace(waiting.end(), std::string(title), std::string(text));
  bool listed = true;
  auto answered = [&] {
    if (listed) waiting.erase(entry);
    listed = false;
  };
  QObject::connect(&box, &QDialog::finished, answered);
  const int answer = box.exec();
  answered();
  switch (answer) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    case QMessageBox::Ok: return Answer::Ok;
    default: break;
  }
  return ClosedAnswer(buttons);
}

bool MessageBoxWaiting(std::string_view title, std::string_view text) {
  for (const auto& [t, x] : waiting) {
    if (t == title && x == text) return true;
  }
  return false;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  AllowDeepStack();
  // Without a catalogue for the locale (English, C, or the package not installed) Qt
  // keeps its built-in English texts.
  auto* qtTexts = new QTranslator(this);
  if (qtTexts->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(qtTexts);
  } else {
    delete qtTexts;
  }
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(e.what());
  } catch (...) {
    ShowException("未知错误");
  }
  return true;
}

void Application::ShowException(std::string_view text) {
  MessageBox(QApplication::activeWindow(), "错误", text, Icon::Error);
}

}  // namespace platform::ui
