#pragma once
// Runs the center's event loop inside Qt's: one notifier on the loop's descriptor, which is readable
// whenever a socket, a posted message or a due timer waits, so socket events, timers and
// WM_STREAM_PACKET all run on the window thread between Qt's own events.
#include <QSocketNotifier>
#include <QTimer>

#include "platform/EventLoop.h"

class CEventLoopBridge {
 public:
  explicit CEventLoopBridge(CEventLoop& loop);
  CEventLoopBridge(const CEventLoopBridge&) = delete;
  CEventLoopBridge& operator=(const CEventLoopBridge&) = delete;

  /// One step of the center's loop without waiting; never nested inside another step (a Qt loop run
  /// by a handler), the next step runs when that handler has returned.
  void runStep();

 private:
  CEventLoop& loop_;
  bool inStep_ = false;
  QSocketNotifier notifier_;
  QTimer guard_;
};
