#include "ui/DesktopRunner.h"

#include <QSessionManager>
#include <QStyleFactory>

#include <csignal>
#include <cstdlib>

#include "ui/EventLoopBridge.h"
#include "ui/Screenshots.h"
#include "ui/VelloranServerDlg.h"

namespace {
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

CDesktopRunner::CDesktopRunner(CEventLoop& loop, int argc, char** argv)
    : loop_(loop),
      argc_(argc),
      screenshotDir_(environment("VELLORAN_SCREENSHOT_DIR")),
      signals_([this](int signalNumber) { onSignal(signalNumber); }),
      app_(std::make_unique<QApplication>(argc_, argv)) {
  QApplication::setApplicationName(QStringLiteral("VelloranCenter"));
  // The windows give their own colours; this style draws them the same on every desktop.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // The main window is hidden to the tray, not closed: only its end stops the program.
  QApplication::setQuitOnLastWindowClosed(false);
}

CDesktopRunner::~CDesktopRunner() = default;

int CDesktopRunner::runMainWindow(bool debugMode) {
  debugMode_ = debugMode;
  QObject::connect(app_.get(), &QGuiApplication::commitDataRequest, app_.get(),
                   [this](QSessionManager&) { endSession(); });
  CEventLoopBridge bridge(loop_);
  dialog_ = std::make_unique<CVelloranServerDlg>();
  dialog_->DoModal();
  return 0;
}

void CDesktopRunner::onSignal(int signalNumber) {
  // With trace output on, Ctrl+C in the terminal does not end the center.
  if (signalNumber == SIGINT && debugMode_) return;
  endSession();
}

void CDesktopRunner::endSession() {
  if (!dialog_ || dialog_->hasEnded()) return;
  if (!screenshotDir_.empty()) writeScreenshots(*dialog_, screenshotDir_);
  dialog_->OnEndSession(true);
}
