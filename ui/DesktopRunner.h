#pragma once
// The windowed center: Qt's event loop drives the center's loop, the main window runs for the life of
// the process, and the end of the desktop session or SIGTERM (SIGINT too, unless trace output is on)
// ends it after writing LISTENPORT and ONLINE.
#include <QApplication>

#include <memory>
#include <string>

#include "core/VelloranServerApp.h"
#include "platform/EventLoop.h"
#include "platform/SignalWatcher.h"

class CVelloranServerDlg;

class CDesktopRunner : public CMainWindowStep {
 public:
  CDesktopRunner(CEventLoop& loop, int argc, char** argv);
  ~CDesktopRunner() override;

  /// Runs the main window until it ends; returns 0.
  int runMainWindow(bool debugMode) override;

 private:
  void onSignal(int signalNumber);
  /// What the end of the desktop session does: write the settings, end the main window.
  void endSession();

  CEventLoop& loop_;
  int argc_;
  bool debugMode_ = false;
  std::string screenshotDir_;
  CSignalWatcher signals_;  // before QApplication: threads it starts must inherit the blocked signals
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<CVelloranServerDlg> dialog_;  // outlives shutdown; its destruction removes the tray icon
};
