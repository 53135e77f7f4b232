#pragma once
// The center without windows: listens for nodes at once and serves them until SIGTERM or SIGINT.
#include "core/VelloranServerApp.h"
#include "platform/EventLoop.h"
#include "platform/MessageWindow.h"

class CHeadlessRunner : public CMainWindowStep, public CMessageWindow {
 public:
  explicit CHeadlessRunner(CEventLoop& loop) : loop_(loop) {}

  /// Returns 0 after a signal, 1 when the node port cannot be listened on.
  int runMainWindow(bool debugMode) override;
  /// Routes WM_STREAM_PACKET to the command pump.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  CEventLoop& loop_;
};
